"""Benchmarks of the Python module (make bench-python):

1. Per-call overhead: the same memory operations timed through the module
   and called directly on an engine (the BM_Direct* benchmarks of
   quorvane_bench), on an empty in-memory store; the difference is what the
   binding adds (argument binding and conversion, releasing and taking back
   the interpreter lock, the result str).
2. Quorvane(path) construction on file stores of 1k and 1M causal edges.
   The graph builds on a thread of its own, so construction must not grow
   with the store. The stores are written once with bulk SQL under
   BUILD_DIR/bench-data and kept for later runs; each construction runs in a
   fresh interpreter so earlier objects' graph builds do not overlap it.

    python3 bench/python/binding_bench.py BUILD_DIR [--repeat N]
"""

import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import time
import timeit

CALLS = [
    # (label, Python call on `mem`, the benchmark of the direct call)
    ("prediction_report()", "mem.prediction_report()", "BM_DirectPredictionReport"),
    ("invalidate_pattern(424242)", "mem.invalidate_pattern(424242)", "BM_DirectInvalidatePattern"),
    (
        "search_memory(7 args, refused)",
        "mem.search_memory('deadlock', task_tag='concurrency', scope='user', limit=5, detail_level='l9', "
        "max_tokens=100, explain=False)",
        "BM_DirectSearchMemoryRefused",
    ),
    (
        "search_memory(7 args)",
        "mem.search_memory('deadlock', task_tag='concurrency', scope='user', limit=5, detail_level='l1', "
        "max_tokens=100, explain=False)",
        "BM_DirectSearchMemory",
    ),
    # Its statement is prepared again at every call (SQLite re-plans a LIKE
    # whose pattern is bound); the ~90 KB this allocates and frees makes glibc
    # grow and trim the heap at each call in some heap states, so its time
    # depends on the process more than on the call (run with
    # MALLOC_TRIM_THRESHOLD_=67108864 to see it without the trimming).
    ("trace_cause_chain(text)", "mem.trace_cause_chain('deadlock under load')", "BM_DirectTraceCauseChain"),
]


def direct_times(build_dir):
    out = subprocess.run(
        [os.path.join(build_dir, "quorvane_bench"), "--benchmark_filter=BM_Direct", "--benchmark_format=json",
         "--benchmark_min_time=0.5"],
        capture_output=True, text=True, check=True,
    ).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
        times[b["name"]] = b["real_time"] * unit
    return times


def python_times(repeat):
    import quorvane

    mem = quorvane.Quorvane.in_memory()
    times = {}
    for label, call, _ in CALLS:
        timer = timeit.Timer(call, globals={"mem": mem})
        number, _ = timer.autorange()
        best = min(timer.repeat(repeat=repeat, number=number)) / number
        times[label] = best * 1e6
    return times


def build_store(path, edges):
    """An empty store made by the module, then filled with bulk SQL."""
    code = "import os, sys, quorvane; quorvane.Quorvane(sys.argv[1]); os._exit(0)"
    subprocess.run([sys.executable, "-c", code, path], check=True, env=child_env())
    db = sqlite3.connect(path)
    db.executescript(f"""
        PRAGMA journal_mode=WAL;
        PRAGMA synchronous=OFF;
        BEGIN;
        WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < {edges - 1})
        INSERT INTO chunks (id, text, created_at)
          SELECT 'd' || i, 'decided to use option ' || (i % 997) || ' for service ' || (i % 131), 1700000000 + i FROM seq
          UNION ALL
          SELECT 'o' || i, 'outcome ' || (i % 389) || ' latency stayed ' || (i % 17), 1700000000 + i FROM seq;
        WITH RECURSIVE seq(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM seq WHERE i < {edges - 1})
        INSERT INTO causal_edges (from_id, to_id, relation, confidence, discovered_by, event_time, discovered_at, task_tag)
          SELECT 'd' || i, 'o' || i,
                 CASE i % 4 WHEN 0 THEN 'caused' WHEN 1 THEN 'enabled' WHEN 2 THEN 'prevented' ELSE 'no_effect' END,
                 0.3 + (i % 70) / 100.0, 'bench', 1700000000 + i, 1700000000 + i, 'task' || (i % 50)
          FROM seq;
        COMMIT;
    """)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()


def child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = MODULE_DIR
    env["QUORVANE_CONFIG"] = "/nonexistent/quorvane-bench/config.json"
    return env


def construction_times(data_dir, edges, repeat):
    path = os.path.join(data_dir, f"store-{edges}.db")
    if not os.path.exists(path):
        started = time.monotonic()
        build_store(path, edges)
        print(f"  (built {path} in {time.monotonic() - started:.1f} s)", file=sys.stderr)
    code = (
        "import os, sys, time, quorvane\n"
        "t = time.perf_counter(); mem = quorvane.Quorvane(sys.argv[1]); d = time.perf_counter() - t\n"
        "print(d * 1e3, flush=True)\n"
        "os._exit(0)  # leave the graph build behind; the next run starts afresh\n"
    )
    samples = []
    for _ in range(repeat):
        out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, check=True,
                             env=child_env())
        samples.append(float(out.stdout))
    return samples


def prewarm_time(path):
    """How long the graph build of a new object runs on its own thread."""
    code = (
        "import glob, os, sys, time, quorvane\n"
        "def building():\n"
        "    for comm in glob.glob('/proc/self/task/*/comm'):\n"
        "        try:\n"
        "            if open(comm).read().strip() == 'memory-prewarm': return True\n"
        "        except OSError: pass\n"
        "    return False\n"
        "t = time.perf_counter(); mem = quorvane.Quorvane(sys.argv[1]); built = time.perf_counter()\n"
        "while not building() and time.perf_counter() - built < 2: time.sleep(0.001)  # the thread names itself\n"
        "while building() and time.perf_counter() - t < 300: time.sleep(0.01)\n"
        "print((time.perf_counter() - t) * 1e3, flush=True)\n"
        "os._exit(0)\n"
    )
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, check=True,
                         env=child_env())
    return float(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--repeat", type=int, default=7)
    args = parser.parse_args()
    global MODULE_DIR
    MODULE_DIR = os.path.join(os.path.abspath(args.build_dir), "py")
    sys.path.insert(0, MODULE_DIR)
    os.environ["QUORVANE_CONFIG"] = "/nonexistent/quorvane-bench/config.json"

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} (shared)")
    print("\nPer call (empty in-memory store), best of repeats:")
    direct = direct_times(args.build_dir)
    through = python_times(args.repeat)
    print(f"  {'call':32} {'Python µs':>10} {'direct µs':>10} {'overhead µs':>12}")
    for label, _, bench in CALLS:
        print(f"  {label:32} {through[label]:10.2f} {direct[bench]:10.2f} {through[label] - direct[bench]:12.2f}")

    data_dir = os.path.join(os.path.abspath(args.build_dir), "bench-data")
    os.makedirs(data_dir, exist_ok=True)
    print("\nQuorvane(path) construction, fresh interpreter per run (ms):")
    for edges in (1_000, 1_000_000):
        samples = construction_times(data_dir, edges, args.repeat)
        print(f"  {edges:>9} edges: median {statistics.median(samples):8.2f}  min {min(samples):8.2f}  "
              f"max {max(samples):8.2f}   (graph build on its thread afterwards: "
              f"{prewarm_time(os.path.join(data_dir, f'store-{edges}.db')):.0f} ms)")


if __name__ == "__main__":
    main()
