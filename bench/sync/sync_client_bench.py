#!/usr/bin/env python3
"""Whole-program benchmark of the sync client: `push` and `clone` of a
100k-edge memory (one commit) through `quorvane http` on 127.0.0.1.

Reports, for each command, the wall time of a run straight to the server,
and the requests and bytes it exchanged, counted by a forwarding proxy on a
second run (the proxy's own cost is kept out of the timings).

    python3 bench/sync/sync_client_bench.py [build/release] [EDGES]

Needs the `quorvane` and `quorvane_fixture_db` targets built.
"""

import http.client
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from sync_bench import start

ADMIN = "bench-admin-token-0123456789"


def start_server(binary, home):
    return start(binary, home, {"QUORVANE_ADMIN_TOKEN": ADMIN})


def register(port, agent):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", f"/agents/{agent}/register", headers={"Authorization": f"Bearer {ADMIN}"})
    reply = conn.getresponse()
    body = reply.read()
    assert reply.status == 200, (reply.status, body)
    return json.loads(body)["token"]


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = 0
        self.sent = 0      # request bodies
        self.received = 0  # answer bodies

    def reset(self):
        with self.lock:
            self.requests = self.sent = self.received = 0


def start_proxy(upstream, counter):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            headers = {}
            if self.headers.get("Authorization"):
                headers["Authorization"] = self.headers["Authorization"]
            conn = http.client.HTTPConnection("127.0.0.1", upstream, timeout=120)
            conn.request(self.command, self.path, body=body, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            conn.close()
            with counter.lock:
                counter.requests += 1
                counter.sent += length
                counter.received += len(data)
            self.send_response(reply.status)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True

        do_GET = do_PUT = forward

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(binary, args, env):
    t0 = time.perf_counter()
    done = subprocess.run([binary, *args], env=env, capture_output=True, text=True)
    elapsed = time.perf_counter() - t0
    if done.returncode != 0:
        raise SystemExit(f"{args[0]} failed: {done.stderr}")
    return elapsed, done.stdout


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    edges = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    binary = os.path.join(build, "quorvane")
    cache = os.path.join(build, "bench-sync-client")
    os.makedirs(cache, exist_ok=True)
    seed = os.path.join(cache, f"memory-{edges}.db")
    if not os.path.exists(seed):
        print(f"writing a memory of {edges} edges to {seed}", file=sys.stderr)
        subprocess.run([os.path.join(build, "quorvane_fixture_db"), seed, "--scaled", str(edges)], check=True,
                       stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory() as home:
        proc, port = start_server(binary, os.path.join(home, "server"))
        counter = Counter()
        proxy = start_proxy(port, counter)
        try:
            db = os.path.join(home, "a", "memory.db")
            os.makedirs(os.path.dirname(db))
            shutil.copy(seed, db)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "QUORVANE_AGENT_ID": "bench"}
            commit_s, _ = run(binary, ["commit", "-m", "bench", "--db", db], env)
            obj_dir = db + ".qv/objects"
            size = sum(os.path.getsize(os.path.join(obj_dir, f)) for f in os.listdir(obj_dir))

            rows = []
            for agent, via in (("timed", port), ("counted", proxy.server_address[1])):
                env["QUORVANE_HTTP_AUTH_TOKEN"] = register(port, agent)
                url = f"http://127.0.0.1:{via}/agents/{agent}"
                for name, args in (("push", ["push", url, "--db", db]),
                                   ("clone", ["clone", url, "--db", os.path.join(home, agent, "clone.db")])):
                    counter.reset()
                    elapsed, _ = run(binary, args, env)
                    if agent == "timed":
                        rows.append([name, elapsed])
                    else:
                        row = next(r for r in rows if r[0] == name)
                        row += [counter.requests, counter.sent, counter.received]
            print(f"memory: {edges} edges, one commit object of {size / 1e6:.1f} MB (commit took {commit_s:.2f} s)")
            print("| command | wall time | requests | bytes sent | bytes received |")
            print("|---|---|---|---|---|")
            for name, elapsed, requests, sent, received in rows:
                print(f"| {name} | {elapsed:.2f} s | {requests} | {sent / 1e6:.1f} MB | {received / 1e6:.1f} MB |")
        finally:
            proxy.shutdown()
            proc.terminate()
            proc.wait(timeout=10)


if __name__ == "__main__":
    main()
