#!/usr/bin/env python3
"""Whole-program benchmark of the sync routes of `quorvane http`.

Starts the built binary on 127.0.0.1 with a temporary sync root and
measures: PUT and GET of a 64 MiB object (time, and the server's peak
resident memory after each), and 1,000 small object PUTs from 16 client
threads (requests per second).

    python3 bench/sync/sync_bench.py [path/to/quorvane]
"""

import hashlib
import http.client
import os
import subprocess
import sys
import tempfile
import threading
import time

TOKEN = "bench-server-token-0123456789"
MIB = 1024 * 1024


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start(binary, home, extra_env=None):
    """Starts `quorvane http` on 127.0.0.1 with its files under `home`; returns (process, port)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "QUORVANE_DB": os.path.join(home, "main.db"), "QUORVANE_CONFIG": os.path.join(home, "config.json"),
           "QUORVANE_SYNC_ROOT": os.path.join(home, "sync"),
           **(extra_env if extra_env is not None else {"QUORVANE_HTTP_AUTH_TOKEN": TOKEN})}
    proc = subprocess.Popen([binary, "http", "--host", "127.0.0.1", "--port", "0"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    for line in proc.stderr:
        if line.startswith("Listening on http://"):
            threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
            return proc, int(line.rsplit(":", 1)[1].split("/")[0])
    raise SystemExit("server did not start")


def request(conn, method, path, body=None):
    conn.request(method, path, body=body, headers={"Authorization": f"Bearer {TOKEN}"})
    response = conn.getresponse()
    data = response.read()
    return response.status, data


def obj(name, size):
    head = ('{"format_version":1,"hash":"%s"}\n' % name).encode()
    return head + b"x" * (size - len(head))


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/release/quorvane"
    with tempfile.TemporaryDirectory() as home:
        proc, port = start(binary, home)
        try:
            base_rss = peak_rss_mib(proc.pid)
            name = hashlib.sha256(b"big").hexdigest()
            big = obj(name, 64 * MIB)
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            t0 = time.perf_counter()
            status, _ = request(conn, "PUT", f"/agents/bench/objects/{name}", big)
            put_s = time.perf_counter() - t0
            assert status == 201, status
            put_rss = peak_rss_mib(proc.pid)
            t0 = time.perf_counter()
            status, data = request(conn, "GET", f"/agents/bench/objects/{name}")
            get_s = time.perf_counter() - t0
            assert status == 200 and len(data) == len(big)
            get_rss = peak_rss_mib(proc.pid)
            conn.close()

            names = [hashlib.sha256(str(i).encode()).hexdigest() for i in range(1000)]
            errors = []

            def client(k):
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
                for i in range(k, 1000, 16):
                    s, _ = request(c, "PUT", f"/agents/bench{k % 4}/objects/{names[i]}", obj(names[i], 512))
                    if s != 201:
                        errors.append(s)
                c.close()

            threads = [threading.Thread(target=client, args=(k,)) for k in range(16)]
            t0 = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            small_s = time.perf_counter() - t0
            print("| measure | value |")
            print("|---|---|")
            print(f"| server peak RSS at start | {base_rss:.0f} MiB |")
            print(f"| PUT 64 MiB object | {put_s * 1000:.0f} ms, server peak RSS {put_rss:.0f} MiB |")
            print(f"| GET 64 MiB object | {get_s * 1000:.0f} ms, server peak RSS {get_rss:.0f} MiB |")
            print(f"| 1,000 small (512 B) object PUTs, 16 clients | {1000 / small_s:.0f} requests/s "
                  f"({len(errors)} errors) |")
        finally:
            proc.terminate()
            proc.wait(timeout=10)


if __name__ == "__main__":
    main()
