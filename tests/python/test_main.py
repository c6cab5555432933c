"""The console-script entry `_main`: sys.argv handed to the command line,
exit statuses returned, and the MCP server it runs when no command is given
(which Ctrl-C stops)."""

import json
import os
import signal
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, subprocess_env

HELP_TEXT = (SOURCE_DIR / "tests" / "e2e" / "golden" / "help.txt").read_text()

# What the console script that pip writes does.
CONSOLE_SCRIPT = "import sys, quorvane; sys.exit(quorvane._main())"


@pytest.fixture
def isolated(tmp_path, monkeypatch):
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.setenv("QUORVANE_CONFIG", str(tmp_path / "config.json"))
    return tmp_path


@pytest.mark.parametrize("argv", [["quorvane", "help"], ("/usr/local/bin/quorvane", "help")])
def test_help_through_main(quorvane, isolated, monkeypatch, capfd, argv):
    monkeypatch.setattr(sys, "argv", argv)
    assert quorvane._main() == 0
    out, _ = capfd.readouterr()
    assert out == HELP_TEXT


@pytest.mark.parametrize(
    "argv, status",
    [
        (["quorvane", "setconfig", "NOT_A_KEY=1"], 1),  # a failing command
        (["quorvane", "setconfig"], 2),  # a usage error of the configuration commands
    ],
)
def test_exit_status_is_returned(quorvane, isolated, monkeypatch, capfd, argv, status):
    monkeypatch.setattr(sys, "argv", argv)
    assert quorvane._main() == status
    _, err = capfd.readouterr()
    assert err  # the command says why on stderr


@pytest.mark.parametrize(
    "argv, error, text",
    [
        ("quorvane help", TypeError, "a str cannot be extracted as a list"),
        (["quorvane", 5], TypeError, "'int' object cannot be converted to 'str'"),
        (42, TypeError, "'int' object cannot be converted to 'Sequence'"),
        (["quorvane", "\udcff"], UnicodeEncodeError, None),
        ([], ValueError, "sys.argv is empty: it must begin with the program name"),
    ],
)
def test_argv_that_is_refused(quorvane, isolated, monkeypatch, capfd, argv, error, text):
    monkeypatch.setattr(sys, "argv", argv)
    with pytest.raises(error) as err:
        quorvane._main()
    if text is not None:
        assert str(err.value) == text
    out, err_text = capfd.readouterr()
    assert out == "" and err_text == ""  # no command ran


def test_main_takes_no_arguments(quorvane):
    with pytest.raises(TypeError):
        quorvane._main("help")
    assert quorvane._main.__text_signature__ == "()"
    assert quorvane._main.__doc__.startswith(
        "Console-script entry point (`quorvane` command): forwards to the\n"
        "CLI library dispatcher — pip users get the FULL command surface (MCP\n"
        "stdio server by default, plus stats/sleep/setconfig/…).\n"
    )


def _start_server(tmp_path):
    env = subprocess_env(HOME=str(tmp_path), QUORVANE_DB=str(tmp_path / "served.db"))
    return subprocess.Popen(
        [sys.executable, "-c", CONSOLE_SCRIPT],
        env=env,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


INITIALIZE = {
    "jsonrpc": "2.0",
    "id": 1,
    "method": "initialize",
    "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "pytest", "version": "1"}},
}


def _handshake(proc):
    proc.stdin.write(json.dumps(INITIALIZE) + "\n")
    proc.stdin.flush()
    answer = json.loads(proc.stdout.readline())
    assert answer["id"] == 1 and "result" in answer
    proc.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
    proc.stdin.flush()


def test_no_command_serves_mcp_until_the_client_closes(tmp_path):
    proc = _start_server(tmp_path)
    try:
        _handshake(proc)
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/list"}) + "\n")
        proc.stdin.flush()
        tools = json.loads(proc.stdout.readline())
        assert len(tools["result"]["tools"]) == 17
        proc.stdin.close()
        assert proc.wait(timeout=30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
    assert (tmp_path / "served.db").is_file()


def test_ctrl_c_stops_the_mcp_server(tmp_path):
    proc = _start_server(tmp_path)
    try:
        _handshake(proc)  # the server now blocks reading its input
        proc.send_signal(signal.SIGINT)
        status = proc.wait(timeout=15)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            pytest.fail("the MCP server kept running after SIGINT")
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
    assert status == -signal.SIGINT


def test_python_gets_its_interrupt_handler_back(quorvane, isolated, monkeypatch, capfd):
    before = signal.getsignal(signal.SIGINT)
    monkeypatch.setattr(sys, "argv", ["quorvane", "help"])
    assert quorvane._main() == 0
    assert signal.getsignal(signal.SIGINT) is before
    # The handler still works: a Ctrl-C after the command raises KeyboardInterrupt.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        for _ in range(1000):
            pass
