"""The quillet-host program: its options, its refusals and its end."""

import signal
import subprocess

import pytest

from quillet.host import BUILD

PLUGIN = f"--plugin-load={BUILD / 'quillet_sn.so'}"


def run(*options):
    return subprocess.run([BUILD / "quillet-host", *options], capture_output=True, text=True, timeout=60)


def test_help_needs_no_plugin():
    result = run("--help")
    assert result.returncode == 0
    assert "--tables=DIR" in result.stdout


@pytest.mark.parametrize("options, cause", [
    ([], "--plugin-load=FILE is required"),
    (["--plugin-load=absent.so"], "absent.so: cannot open"),
    (["--plugin-load=/lib/x86_64-linux-gnu/libm.so.6"], "not a plugin: it lacks _mysql_plugin_interface_version_"),
    ([PLUGIN, "stray"], "unexpected argument 'stray'"),
    ([PLUGIN, "--quillet_sn_prot=1"], "unknown option --quillet_sn_prot"),
    ([PLUGIN, "--quillet_sn_port=65537"], "--quillet_sn_port needs a number from 1 to 65536"),
    ([PLUGIN, "--tables"], "--tables needs a path"),
    ([PLUGIN, "--tables=absent"], "absent: No such file or directory"),
])
def test_a_bad_option_ends_with_one_line(options, cause):
    result = run(*options)
    assert result.returncode == 1
    assert result.stderr.count("\n") == 1
    assert cause in result.stderr


def test_a_bad_file_ends_with_its_line_and_cause(tmp_path):
    (tmp_path / "db").mkdir()
    (tmp_path / "db/t.json").write_text('{"columns": [{"name": "n", "type": "tinyint"}]}')
    (tmp_path / "db/t.csv").write_text("127\n128\n")
    result = run(PLUGIN, f"--tables={tmp_path}")
    assert result.returncode == 1
    assert result.stderr == f"quillet-host: {tmp_path}/db/t.csv:2: '128' is out of range for column 'n'\n"


def test_an_interrupt_stops_the_plugin_first(start_host):
    host = start_host(log="info")
    host.process.send_signal(signal.SIGINT)
    assert host.process.wait(60) == 0
    assert "Fe service quit" in host.log()
