"""The plugin inside a real host: what it exports, how it starts and stops, and scans of loaded tables."""

import json
import subprocess
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal

import pytest

import demo
from conftest import PATIENCE, wait_until
from quillet import QueryError
import quillet.host
from quillet.host import BUILD, free_port
from quillet.plans import limit, operator, seq_scan, series, var

# The host's type, the type that it is read as, the text in the CSV file and the value that must arrive.
EVERY_TYPE = [
    ("tinyint", "BOOL", "-1", True),
    ("smallint", "INT2", "-32768", -32768),
    ("int", "INT4", "2147483647", 2**31 - 1),
    ("bigint", "INT8", "-9223372036854775808", -2**63),
    ("float", "FLOAT4", "0.375", 0.375),
    ("double", "FLOAT8", "-1.5e300", -1.5e300),
    ("decimal(15,2)", "DECIMAL", "-1234567890123.45", Decimal("-1234567890123.45")),
    ("decimal(45,20)", "DECIMAL", f"{10**24}.{1:020}", Decimal(f"{10**24}.{1:020}")),
    ("char(4)", "BINARY", "ab  ", "ab"),
    ("varchar(20)", "BINARY", '"a, ""b""\nñ "', 'a, "b"\nñ '),
    ("text", "BINARY", "é" * 20_000, "é" * 20_000),
    ("blob", "BINARY", "\udcff\0\1", b"\xff\0\1"),
    ("date", "DATE", "1999-12-31", date(1999, 12, 31)),
    ("time(6)", "TIME", "-838:59:58.000001", -timedelta(hours=838, seconds=3598, microseconds=1)),
    ("datetime(6)", "TIMESTAMP", "9999-12-31 23:59:59.999999", datetime.max),
    ("timestamp(6)", "TIMESTAMPTZ", "1970-01-01 00:00:01.5", datetime.fromtimestamp(1.5, timezone.utc)),
]


def write_table(folder, name, columns, lines, **keys):
    """Adds `db.name` to a folder of tables."""
    (folder / "db").mkdir(exist_ok=True)
    (folder / f"db/{name}.json").write_text(json.dumps({"columns": columns, **keys}))
    (folder / f"db/{name}.csv").write_bytes("".join(f"{line}\n" for line in lines).encode(errors="surrogateescape"))


def test_only_the_three_symbols_are_exported():
    symbols = subprocess.check_output(["nm", "-D", "--defined-only", "-j", BUILD / "quillet_sn.so"], text=True)
    assert sorted(symbols.split()) == [
        "_mysql_plugin_declarations_", "_mysql_plugin_interface_version_", "_mysql_sizeof_struct_st_plugin_"]


def test_unloading_cannot_unmap_the_code_of_running_threads():
    assert "NODELETE" in subprocess.check_output(["readelf", "--dynamic", BUILD / "quillet_sn.so"], text=True)


def test_every_column_type_reaches_the_client(start_host, tmp_path):
    host_types, types, texts, values = zip(*EVERY_TYPE)
    columns = [{"name": host_type, "type": host_type, "nullable": True} for host_type in host_types]
    write_table(tmp_path, "t", columns, [",".join(texts), ",".join([r"\N"] * len(texts))])
    with start_host(tables=tmp_path).client(timeout=PATIENCE) as client:
        assert client.query(seq_scan("db", "t", dict(zip(host_types, types)))) == [values, (None,) * len(values)]


def test_parallel_scans_filter_fail_and_give_way_to_shutdown(start_host, tmp_path):
    count = 200_000
    write_table(tmp_path, "t", [{"name": "id", "type": "int"}, {"name": "s", "type": "text"}],
                (f"{i},{i:0100}" for i in range(count)), primary_key=["id"])
    host = start_host(tables=tmp_path)
    with host.client(timeout=PATIENCE) as client:
        large = operator("GEi4i4", "BOOL", var(1, "INT4"), 1000)
        rows = client.query(seq_scan("db", "t", {"id": "INT4"}, large, parallelism=4))
        assert sorted(rows) == [(i,) for i in range(1000, count)]

        everything = seq_scan("db", "t", {"id": "INT4", "s": "BINARY"}, parallelism=4)
        assert len(client.query(limit(everything, 5))) == 5
        with pytest.raises(QueryError, match="failed to open cursor of table t, errno: 1094"):
            client.query(seq_scan("db", "t", {"id": "INT4"}, snapshot_donor=99_999))

        stalled = client.replies(client.prepare(everything))
        next(stalled)
        assert host.shut_down(PATIENCE) == 0, host.log()


def test_shutdown_may_come_straight_after_init(start_host):
    host = start_host(log="info", wait=False)
    wait_until(lambda: "Starting heartbeats check service" in host.log())
    assert host.shut_down(PATIENCE) == 0
    assert "Fe service quit\n" in host.log()


def test_bad_settings_are_logged_and_the_host_lives_on(start_host):
    host = start_host(data_dir="/no/such/földer")
    assert r'failed to set marvolen_data_dir to "/no/such/f\xc3\xb6lder"' in host.log()
    with host.client(timeout=PATIENCE) as client:
        assert client.query(series(0, 1)) == [(0,)]

    unserved = start_host(port=65536, wait=False)
    wait_until(lambda: "Fe service quit with error: " in unserved.log())
    assert unserved.process.poll() is None


def test_a_host_whose_port_is_taken_starts_again_on_another_and_serves_its_own_tables(start_host, tmp_path,
                                                                                      monkeypatch):
    for name, row in [("held", 1), ("own", 2)]:
        (tmp_path / name).mkdir()
        write_table(tmp_path / name, "t", [{"name": "id", "type": "int"}], [row])
    holder = start_host(tables=tmp_path / "held")
    # The next free port that the host takes is one that another host holds, as it may be when tests run side by side.
    ports = iter([holder.port])
    monkeypatch.setattr(quillet.host, "free_port", lambda: next(ports, None) or free_port())
    host = start_host(tables=tmp_path / "own")
    with host.client(timeout=PATIENCE) as client:
        assert client.query(seq_scan("db", "t", {"id": "INT4"})) == [(2,)]
    assert host.port != holder.port


def test_the_demo_prints_its_answer(capsys):
    assert demo.main() == 0
    printed = capsys.readouterr().out
    assert '108 | 2024-03-22 | Monitor, 27"   | 1249.95 | 2024-03-27' in printed
    assert "5 rows." in printed
    assert "US      |      3 |         1 |  2698.2" in printed
