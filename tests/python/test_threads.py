"""One Quorvane object shared by many Python threads, and the interpreter
lock released while an operation runs."""

import json
import subprocess
import sys
import threading

import pytest

from conftest import NOT_BUILT, FakeModel, skip_if_not_built, subprocess_env

THREADS = 8


def run_threads(worker):
    errors = []
    barrier = threading.Barrier(THREADS)

    def body(i):
        try:
            barrier.wait()
            worker(i)
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append((i, e))

    threads = [threading.Thread(target=body, args=(i,)) for i in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=120)
    assert not any(t.is_alive() for t in threads), "a thread hung"
    assert not errors, errors


@pytest.fixture(params=["file", "in_memory"])
def shared(request, quorvane, tmp_path):
    if request.param == "file":
        return quorvane.Quorvane(str(tmp_path / "shared.db"))
    return quorvane.Quorvane.in_memory()


def test_eight_threads_record_and_search(shared):
    skip_if_not_built(shared.record_fact("probe", "value"), "record_fact")
    skip_if_not_built(shared.search_facts("probe"), "search_facts")
    rounds = 6

    def worker(i):
        for j in range(rounds):
            word = f"tok{i}x{j}"
            assert shared.record_fact(f"key{i}x{j}", word, scope="agent").startswith("✅"), (i, j)
            recorded = shared.record_decision(
                f"decided {word} for service{i}", f"outcome {word} stayed fast", "caused", f"task{i}"
            )
            assert recorded.startswith("✅ Recorded: "), recorded
            assert word in shared.search_facts(word, scope="agent")
            assert word in shared.search_causal(task_tag=f"task{i}", query=word)
            assert isinstance(shared.search_memory(word), str)
            assert isinstance(shared.trace_cause(f"outcome {word}"), str)

    run_threads(worker)
    # Every thread's writes are there, and only once.
    listing = shared.search_facts(scope="agent", limit=THREADS * rounds + 10)
    for i in range(THREADS):
        for j in range(rounds):
            assert listing.count(f"tok{i}x{j}") == 1, (i, j)


def test_eight_threads_on_the_causal_queries(shared):
    # Operations that answer the same text however many threads ask at once.
    calls = [
        lambda: shared.trace_cause_chain("deadlock under load", max_depth=2),
        lambda: shared.intervention_query("add a redis mutex"),
        lambda: shared.invalidate_pattern(777),
        lambda: shared.reconstruct_lesson("cache stampede"),
        lambda: shared.resolve_updates(limit=3),
        lambda: shared.trace_cause("deadlock"),
    ]
    expected = [call() for call in calls]

    def worker(i):
        for r in range(25):
            k = (i + r) % len(calls)
            assert calls[k]() == expected[k]

    run_threads(worker)


# Run in a child interpreter: the model settings and the embedding client are
# process-wide and fixed at first use, so the child starts with them pointing
# at the slow fake model.
GIL_PROBE = """
import json, sys, threading, time
import quorvane

mem = quorvane.Quorvane(sys.argv[2])
operation = {
    "remember": lambda: mem.remember("user: we picked sqlite\\nassistant: noted"),
    "counterfactual_query": lambda: mem.counterfactual_query("use redis", "use memcached"),
}[sys.argv[1]]
stamps = []  # when the counting thread ran Python code
stop = threading.Event()

def count():
    while not stop.is_set():
        stamps.append(time.monotonic())
        time.sleep(0.005)

side = {}

def other_method():
    side["text"] = mem.invalidate_pattern(5)
    side["done"] = time.monotonic()

counting = threading.Thread(target=count)
counting.start()
time.sleep(0.05)
caller = threading.Timer(0.3, other_method)
started = time.monotonic()
caller.start()
text = operation()
ended = time.monotonic()
caller.join()
stop.set()
counting.join()
during = [t for t in stamps if started + 0.1 < t < ended - 0.1]
print(json.dumps({"text": text, "elapsed": ended - started, "ticks": len(during),
                  "side": side.get("text"), "side_before_end": side.get("done", ended) < ended - 0.1}))
"""


@pytest.fixture(scope="module")
def slow_model():
    model = FakeModel(latency_ms=1500)
    yield model
    model.close()


@pytest.mark.parametrize("operation", ["remember", "counterfactual_query"])
def test_other_threads_run_while_an_operation_waits(slow_model, operation, tmp_path):
    out = subprocess.run(
        [sys.executable, "-c", GIL_PROBE, operation, str(tmp_path / "probe.db")],
        env=subprocess_env(**slow_model.variables()),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    if result["text"] == NOT_BUILT:
        pytest.skip(f"{operation} is not built yet in the memory core")
    elapsed = result["elapsed"]
    assert elapsed >= 1.0, f"the operation did not wait on the model ({elapsed:.2f}s): {result['text'][:200]}"
    # While the operation waited, the counting thread kept running Python
    # code, and another thread called a method of the same object and got
    # its answer.
    assert result["ticks"] >= 20, f"the counting thread ran only {result['ticks']} times in {elapsed:.2f}s"
    assert result["side"] == "❌ Pattern edge #5 not found."
    assert result["side_before_end"]


def test_in_memory_calls_take_turns(slow_model):
    # The operations of an in-memory object run one at a time (its
    # connections share one database without a write-ahead log); other
    # Python code still runs meanwhile.
    code = GIL_PROBE.replace("quorvane.Quorvane(sys.argv[2])", "quorvane.Quorvane.in_memory()")
    out = subprocess.run(
        [sys.executable, "-c", code, "counterfactual_query", "unused"],
        env=subprocess_env(**slow_model.variables()),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    assert result["elapsed"] >= 1.0
    assert result["ticks"] >= 20
    assert result["side"] == "❌ Pattern edge #5 not found."
    assert not result["side_before_end"]
