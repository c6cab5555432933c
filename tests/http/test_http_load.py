"""64 concurrent clients mix recording and search calls over /mcp for a
bounded time; afterwards the database holds exactly the facts written and
no request failed."""

import http.client
import json
import os
import sqlite3
import threading
import time

CLIENTS = 64
SECONDS = float(os.environ.get("QUORVANE_LOAD_SECONDS", "20"))


def test_load(start_server):
    server = start_server()
    server.call_tool("record_fact", {"key": "probe", "value": "the tools answer", "scope": "agent"})
    server.call_tool("search_memory", {"query": "probe"})
    stop_at = time.monotonic() + SECONDS
    results = [None] * CLIENTS

    def client(n):
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        recorded, searched, failures = 0, 0, []
        i = 0
        while time.monotonic() < stop_at and len(failures) < 5:
            if i % 2 == 0:
                name, args = "record_fact", {"key": f"load-{n}", "value": f"client {n} fact {i // 2}", "scope": "agent"}
            else:
                name, args = "search_memory", {"query": f"client {n} fact", "limit": 5}
            body = json.dumps({"jsonrpc": "2.0", "id": i, "method": "tools/call",
                               "params": {"name": name, "arguments": args}})
            try:
                conn.request("POST", "/mcp", body, {"Content-Type": "application/json",
                                                    "Accept": "application/json, text/event-stream"})
                response = conn.getresponse()
                raw = response.read()
                answer = json.loads(raw) if response.status == 200 else None
            except Exception as e:  # a broken connection is a failure too
                failures.append(repr(e))
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
                i += 1
                continue
            if answer is None or "error" in answer or answer["result"].get("isError"):
                failures.append((response.status, raw[:200]))
            elif name == "record_fact":
                text = answer["result"]["content"][0]["text"]
                if text.startswith("✅"):
                    recorded += 1
                else:
                    failures.append(text)
            else:
                searched += 1
            i += 1
        conn.close()
        results[n] = (recorded, searched, failures)

    threads = [threading.Thread(target=client, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=SECONDS + 120)
    assert all(r is not None for r in results), "a client did not finish"
    failures = [f for r in results for f in r[2]]
    assert failures == []
    recorded = sum(r[0] for r in results)
    searched = sum(r[1] for r in results)
    assert recorded > 0 and searched > 0

    server.stop()
    with sqlite3.connect(server.db) as db:
        rows = db.execute("SELECT COUNT(*), COUNT(DISTINCT value) FROM agent_facts WHERE key LIKE 'load-%'").fetchone()
        per_client = dict(db.execute("SELECT key, COUNT(*) FROM agent_facts WHERE key LIKE 'load-%' GROUP BY key"))
    assert rows == (recorded, recorded)
    for n, (r, _, _) in enumerate(results):
        assert per_client.get(f"load-{n}", 0) == r
    print(f"load: {recorded} facts recorded, {searched} searches, {CLIENTS} clients, {SECONDS:.0f} s")
