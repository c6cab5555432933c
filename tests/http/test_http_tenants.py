"""Tenant mode of /mcp: two token sources (a plain token and a digest key),
one database per tenant, no reads across tenants, a pool of one that evicts
and flushes on alternation, reload on edit and revocation on removal."""

import hashlib
import json
import os
import sqlite3
import time
import urllib.error
import urllib.request

ALICE = "tok-alice-0123456789abcdef"
BOB = "tok-bob-0123456789abcdef"


def fnv1a64(text):
    h = 0xCBF29CE484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001B3) % (1 << 64)
    return f"{h:x}"


def tenant_db(server, tenant):
    return os.path.join(os.path.dirname(server.db), "tenants", f"{tenant}.{fnv1a64(tenant)}.db")


def query(path, sql):
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as db:
        return db.execute(sql).fetchall()


def bump_mtime(path, seconds):
    st = os.stat(path)
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns + seconds * 1_000_000_000))


def test_tenants(start_server, tmp_path):
    tokens = tmp_path / "tokens"
    tokens.mkdir()
    (tokens / "a.json").write_text(json.dumps({ALICE: "alice"}))
    (tokens / "b.json").write_text(json.dumps({"sha256:" + hashlib.sha256(BOB.encode()).hexdigest(): "bob"}))
    server = start_server(env={"QUORVANE_TOKENS_FILE": str(tokens), "QUORVANE_TENANT_POOL": "1",
                               "QUORVANE_LOG": "warn,quorvane_cli::tenant=info"})
    tenants_dir = os.path.join(os.path.dirname(server.db), "tenants")
    assert f"Auth: /mcp auth=multi-tenant (2 tokens; tenant dbs under {tenants_dir})\n" in server.lines

    # Refused requests open nothing.
    for token in (None, "nobody", ALICE + "x"):
        status, body = server.mcp("tools/list", token=token)
        assert (status, body) == (401, "unauthorized: missing or unknown bearer token")
    assert not os.path.exists(tenants_dir)

    # Each bearer's first record creates that tenant's database.
    assert server.call_tool("record_fact", {"key": "codename", "value": "falcon"}, ALICE).startswith("✅")
    assert os.path.exists(tenant_db(server, "alice"))
    assert server.call_tool("record_fact", {"key": "codename", "value": "osprey"}, BOB).startswith("✅")
    assert os.path.exists(tenant_db(server, "bob"))
    assert not os.path.exists(server.db) or query(server.db, "SELECT COUNT(*) FROM agent_facts") == [(0,)]

    # A search as one tenant never returns the other's facts.
    for _ in range(2):
        as_bob = server.call_tool("search_memory", {"query": "codename"}, BOB)
        as_alice = server.call_tool("search_memory", {"query": "codename"}, ALICE)
        assert "osprey" in as_bob and "falcon" not in as_bob
        assert "falcon" in as_alice and "osprey" not in as_alice

    # Decisions give the recall chunk nodes whose co-occurrence is buffered;
    # alternating tenants in a pool of one evicts and flushes every time.
    for i in range(3):
        server.call_tool("record_decision", {"decision": f"retry flaky deploy step {i}", "outcome": "deploy passed",
                                             "relation": "caused", "task_tag": "deploy"}, ALICE)
    server.call_tool("search_memory", {"query": "deploy"}, ALICE)
    server.call_tool("search_memory", {"query": "codename"}, BOB)  # evicts alice: her pairs are written
    assert query(tenant_db(server, "alice"), "SELECT COUNT(*) FROM cooccurrence_edges")[0][0] > 0
    lines = "".join(server.drain(settle=0.3))
    assert lines.count("opened tenant memory") >= 6
    assert lines.count("evicted tenant memory (flushed + dropped)") >= 5

    # Editing a tokens file reloads it at the next request.
    (tokens / "a.json").write_text(json.dumps({ALICE + "-new": "alice"}))
    bump_mtime(tokens / "a.json", 5)
    assert server.mcp("tools/list", token=ALICE + "-new")[0] == 200
    assert server.mcp("tools/list", token=ALICE)[0] == 401
    assert "reloaded tenant tokens" in "".join(server.drain(settle=0.3))

    # Removing a source revokes its tokens.
    os.remove(tokens / "b.json")
    assert server.mcp("tools/list", token=BOB)[0] == 401
    assert server.mcp("tools/list", token=ALICE + "-new")[0] == 200


def test_a_single_tokens_file_removed_revokes_its_tokens(start_server, tmp_path):
    path = tmp_path / "tokens.json"
    path.write_text(json.dumps({ALICE: "alice"}))
    server = start_server(env={"QUORVANE_TOKENS_FILE": str(path)})
    assert server.mcp("tools/list", token=ALICE)[0] == 200
    os.remove(path)
    assert server.mcp("tools/list", token=ALICE)[0] == 401
    path.write_text(json.dumps({ALICE: "alice"}))
    assert server.mcp("tools/list", token=ALICE)[0] == 200
