"""What quillet-host tells a newcomer on standard error, at the default log level, and that it serves on."""

import json
import subprocess

import pytest

from conftest import wait_until
from quillet.host import BUILD
from quillet.plans import seq_scan, series


def test_it_says_what_it_loads_and_where_it_listens(start_host, tmp_path):
    (tmp_path / "shop").mkdir()
    (tmp_path / "shop/items.json").write_text(json.dumps({"columns": [{"name": "id", "type": "int"}]}))
    (tmp_path / "shop/items.csv").write_text("1\n2\n3\n")
    host = start_host(tables=tmp_path)
    with host.client(timeout=60) as client:
        assert client.query(seq_scan("shop", "items", {"id": "INT4"})) == [(1,), (2,), (3,)]
    # The host looks for the plugin's socket only now and then.
    wait_until(lambda: f"quillet-host: listening on 0.0.0.0:{host.port}\n" in host.log())
    first = host.log().splitlines()[0]
    assert first.startswith("quillet-host: loaded shop.items: 3 rows in ") and first.endswith(" s"), first


@pytest.mark.parametrize("files, found", [
    ([], "it is empty"),
    (["t.json", "t.csv"], "it holds t.csv, t.json directly, but each table's files belong in a folder named after "
                          "its database"),
    (["tables/db/t.json", "tables/db/t.csv"], "its tables lie one level deeper; name the folder that holds their "
                                              "databases, as --tables={folder}/tables"),
])
def test_a_folder_without_tables_is_explained_and_the_host_serves_on(start_host, tmp_path, files, found):
    for name in files:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text('{"columns": [{"name": "id", "type": "int"}]}' if name.endswith("json") else "1\n")
    host = start_host(tables=tmp_path)
    with host.client(timeout=60) as client:
        assert client.query(series(0, 2)) == [(0,), (1,)]
    assert f"quillet-host: no table in {tmp_path}: {found.format(folder=tmp_path)}" in host.log()


@pytest.mark.parametrize("option, cause", [
    ("--control=yes", "--control takes no value"),
    ("--innodb-lock-wait-timeout=soon", "--innodb-lock-wait-timeout needs a number of seconds"),
])
def test_a_bad_control_option_ends_with_one_line(option, cause):
    result = subprocess.run([BUILD / "quillet-host", f"--plugin-load={BUILD / 'quillet_sn.so'}", option],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stderr.count("\n")) == (1, 1)
    assert cause in result.stderr


def test_answers_that_cannot_be_written_end_the_control_input_and_the_host_serves_on(start_host, tmp_path):
    (tmp_path / "shop").mkdir()
    (tmp_path / "shop/items.json").write_text(json.dumps({"columns": [{"name": "id", "type": "int"}],
                                                          "primary_key": ["id"]}))
    (tmp_path / "shop/items.csv").write_text("1\n")
    host = start_host(tables=tmp_path, control=True)
    transaction = host.command("begin")[3:]
    assert host.command(f"insert {transaction} shop.items 2") == "ok"
    # Nobody reads the answers any more, and this one would be long if it quoted the whole line.
    host.process.stdout.close()
    host.process.stdin.write("x" * 200_000 + "\n")
    host.process.stdin.flush()
    wait_until(lambda: "quillet-host: the answers cannot be written (Broken pipe), so the control input has ended: "
                       "open transactions are rolled back and snapshots released\n" in host.log())
    with host.client(timeout=60) as client:
        assert client.query(seq_scan("shop", "items", {"id": "INT4"})) == [(1,)]
