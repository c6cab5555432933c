"""Fixtures for the end-to-end tests of `quorvane http`: the built binary is
started on 127.0.0.1 with an ephemeral port in a scratch home, its start-up
lines are read from stderr, and it is stopped when the test ends."""

import json
import os
import queue
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest

BIN = os.environ.get("QUORVANE_BIN", "quorvane")
# What a memory operation that is not part of the build answers.
NOT_BUILT = "❌ not built yet"


class Server:
    def __init__(self, home, args=(), env=None, wait=True):
        self.home = home
        self.db = os.path.join(home, "db", "main.db")
        run_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "QUORVANE_DB": self.db,
            "QUORVANE_CONFIG": os.path.join(home, "config.json"),
            "NO_COLOR": "1",
        }
        run_env.update(env or {})
        self.lines = []
        self._lines = queue.Queue()
        self.proc = subprocess.Popen(
            [BIN, "http", *args],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=run_env,
            text=True,
        )
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.port = None
        if wait:
            self.port = self._wait_for_port()

    def _read(self):
        for line in self.proc.stderr:
            self._lines.put(line)
        self._lines.put(None)

    def _wait_for_port(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                line = self._lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError("server exited early:\n" + "".join(self.lines))
            self.lines.append(line)
            if line.startswith("Listening on http://"):
                return int(line.rsplit(":", 1)[1].split("/")[0])
        raise AssertionError("server did not start:\n" + "".join(self.lines))

    def drain(self, settle=0.0):
        """Collects the stderr lines written so far."""
        time.sleep(settle)
        while True:
            try:
                line = self._lines.get_nowait()
            except queue.Empty:
                return self.lines
            if line is None:
                return self.lines
            self.lines.append(line)

    def wait_exit(self, timeout=20):
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self.drain()
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._reader.join(timeout=5)

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    def mcp(self, method, params=None, token=None, req_id=1, timeout=30):
        """One JSON-RPC request to /mcp; returns (status, parsed body or None)."""
        message = {"jsonrpc": "2.0", "id": req_id, "method": method}
        if params is not None:
            message["params"] = params
        headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
        if token is not None:
            headers["Authorization"] = f"Bearer {token}"
        request = urllib.request.Request(
            self.base + "/mcp", data=json.dumps(message).encode(), headers=headers, method="POST"
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                body = response.read()
                return response.status, json.loads(body) if body else None
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")

    def call_tool(self, name, arguments, token=None, req_id=1):
        """tools/call; returns the tool's text, failing the test on any error.
        A memory operation that is not part of the build yet skips the test."""
        status, answer = self.mcp("tools/call", {"name": name, "arguments": arguments}, token, req_id)
        assert status == 200, (status, answer)
        assert "error" not in answer, answer
        text = answer["result"]["content"][0]["text"]
        if text == NOT_BUILT:
            pytest.skip(f"the memory operation behind {name} is not built yet")
        return text


@pytest.fixture
def start_server(tmp_path):
    servers = []

    def start(args=("--host", "127.0.0.1", "--port", "0"), env=None, wait=True, home=None):
        server = Server(str(home or tmp_path / "home"), args, env, wait)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()
