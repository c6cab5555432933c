"""Start-up of `quorvane http`: its lines, the refusals and the bind errors."""

import json
import os
import re


def test_start_lines_show_the_bound_port(start_server):
    server = start_server()
    lines = server.drain(settle=0.2)
    assert lines[0] == f"Opening quorvane DB at {server.db}\n"
    assert lines[1] == "Quorvane ready: 0 existing edges\n"
    assert lines[2] == "Starting MCP HTTP server on 127.0.0.1:0/mcp\n"
    assert lines[3] == "Auth: /mcp auth=open (set QUORVANE_TOKENS_FILE for multi-tenant)\n"
    assert lines[4] == f"Listening on http://127.0.0.1:{server.port}/mcp\n"
    assert lines[5] == f"Health check: http://127.0.0.1:{server.port}/healthz (legacy: /health)\n"
    assert lines[9].startswith("NOTE: /metrics and /debug/* are unauthenticated (loopback bind)")


def test_the_default_host_is_loopback_and_open_binds_warn(start_server):
    server = start_server(args=("--port", "0"))
    assert server.lines[4].startswith("Listening on http://127.0.0.1:")
    wide = start_server(args=("--host", "0.0.0.0", "--port", "0"), home=server.home + "-wide")
    lines = wide.drain(settle=0.2)
    assert any(l.startswith("WARNING: /metrics and /debug/* are unauthenticated and the server is bound on 0.0.0.0")
               for l in lines)
    assert any(l.startswith("WARNING: /mcp is unauthenticated (auth=open) and the server is bound on 0.0.0.0")
               for l in lines)


def test_a_tokens_setting_without_usable_tokens_refuses_to_start(start_server, tmp_path):
    # What could not be loaded says why.
    for name, text, reason in [("missing.json", None, "could not be loaded ({path}: No such file or directory)"),
                               ("broken.json", "{ nope", "could not be loaded ({path}: parse error at line 1, "),
                               ("empty.json", "{}", "has no usable token entries")]:
        path = tmp_path / name
        if text is not None:
            path.write_text(text)
        server = start_server(env={"QUORVANE_TOKENS_FILE": str(path)}, wait=False)
        assert server.wait_exit() == 1
        line = server.lines[-1]
        assert line.startswith(f"QUORVANE_TOKENS_FILE={path} " + reason.format(path=path)), line
        assert line.endswith("; refusing to serve /mcp without authentication\n"), line
        assert not os.path.exists(server.db)


def test_a_second_server_on_the_same_port_fails_to_bind(start_server):
    first = start_server()
    second = start_server(args=("--host", "127.0.0.1", "--port", str(first.port)), wait=False,
                          home=first.home + "-2")
    assert second.wait_exit() == 1
    assert second.lines[-2] == "Auth: /mcp auth=open (set QUORVANE_TOKENS_FILE for multi-tenant)\n"
    assert second.lines[-1] == f"Failed to bind 127.0.0.1:{first.port}: Address already in use\n"
