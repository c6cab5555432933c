#!/usr/bin/env python3
"""Whole-program benchmarks of two model-backed commands against the fake
model service on 127.0.0.1:

- `extract` over a generated ~100 MiB Claude Code session log: MiB/s end to
  end (log size over wall time, the batches' model requests included), the
  command's peak resident memory, and for comparison the same log read
  without a model configured (the command stops after reading it);
- `embed --facts` over 10,000 facts (and no edges): requests made and facts/s.

Usage: model_commands_bench.py <build-dir> [--mib N] [--facts N]
"""
import os
import random
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time


def generate_claude_log(path, target_bytes):
    rng = random.Random(42)
    words = ["the", "parser", "build", "fails", "because", "token", "iterator", "lifetime", "config",
             "port", "value", "test", "passes", "now", "función", "データ", "error", "module"]

    def text(n):
        out = []
        size = 0
        while size < n:
            w = rng.choice(words)
            out.append(w)
            size += len(w.encode()) + 1
        return " ".join(out)

    written = 0
    i = 0
    with open(path, "w", encoding="utf-8") as f:
        while written < target_bytes:
            i += 1
            call = f"toolu_{i:08d}"
            line = ('{"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"'
                    + text(rng.choice([60, 150, 300, 600])) + '"},{"type":"tool_use","id":"' + call
                    + '","name":"Bash","input":{"command":"cargo test --package app"}}]}}\n')
            result = ('{"type":"user","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":"'
                      + call + '","content":"' + text(rng.choice([1000, 2500, 5000, 9000])) + '"}]}}\n')
            f.write(line)
            f.write(result)
            written += len(line.encode()) + len(result.encode())
    return written


def start_fake_server(build):
    server = subprocess.Popen([os.path.join(build, "quorvane_fake_model_server"), "--reply", "[]"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    base = server.stdout.readline().strip()
    return server, base


def run(build, args, env, expect=0):
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.monotonic()
    p = subprocess.run([os.path.join(build, "quorvane")] + args, env=env, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    if p.returncode != expect:
        sys.exit(f"quorvane {' '.join(args)} failed ({p.returncode}):\n{p.stderr}")
    return p.stdout, elapsed, max(peak_kib, before)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    mib = 100
    facts = 10_000
    rest = sys.argv[2:]
    while rest:
        flag, value, rest = rest[0], rest[1], rest[2:]
        if flag == "--mib":
            mib = int(value)
        elif flag == "--facts":
            facts = int(value)
    server, base = start_fake_server(build)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVANE_") and k != "DEEPSEEK_API_KEY"}
            env.update({"HOME": tmp, "QUORVANE_LLM_API": base, "QUORVANE_LLM_KEY": "k", "QUORVANE_LLM_MODEL": "m",
                        "QUORVANE_CONFIG": os.path.join(tmp, "none.json"), "no_proxy": "127.0.0.1",
                        "NO_PROXY": "127.0.0.1"})

            log = os.path.join(tmp, "s.jsonl")
            size = generate_claude_log(log, mib << 20)
            env["QUORVANE_DB"] = os.path.join(tmp, "extract.db")
            # The same log read without a model configured: the command stops
            # right after reading it, which times the reader on this machine.
            bare = {k: v for k, v in env.items() if k not in ("QUORVANE_LLM_API", "QUORVANE_LLM_KEY")}
            _, read_only, _ = run(build, ["extract", log, "--agent", "claude"], bare, expect=1)
            out, elapsed, peak = run(build, ["extract", log, "--agent", "claude"], env)
            batches = out.count("  batch ")
            print(f"extract: {size / (1 << 20):.1f} MiB in {elapsed:.2f} s = {size / (1 << 20) / elapsed:.1f} MiB/s "
                  f"end to end; {batches} extractor requests; peak RSS {peak / 1024:.0f} MiB; reading alone "
                  f"{size / (1 << 20) / read_only:.1f} MiB/s ({100 * read_only / elapsed:.0f}% of the time)")

            db = os.path.join(tmp, "embed.db")
            env["QUORVANE_DB"] = db
            run(build, ["embed", "--limit", "1"], env)  # creates the database
            con = sqlite3.connect(db)
            con.executemany("INSERT INTO agent_facts (key, value, scope, source, confidence, created_at, updated_at) "
                            "VALUES (?, ?, 'user', 'bench', 0.8, 1, 1)",
                            [(f"key_{i % 50}", f"value number {i} of the benchmark") for i in range(facts)])
            con.commit()
            con.close()
            out, elapsed, _ = run(build, ["embed", "--facts"], env)
            done = sum(1 for line in out.splitlines() if line.endswith("✓"))
            print(f"embed --facts: {facts} facts, {done} requests answered, {elapsed:.2f} s = "
                  f"{facts / elapsed:.0f} facts/s (one request per fact)")
    finally:
        server.stdin.close()
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
