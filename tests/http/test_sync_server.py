"""The sync server's routes inside `quorvane http`, driven by curl and by
Python's HTTP client on 127.0.0.1 with a temporary sync root."""

import hashlib
import http.client
import json
import os
import stat
import subprocess
import threading

import pytest

ADMIN = "admin-token-0123456789"
SERVER = "server-token-0123456789"
TEXT = "text/plain; charset=utf-8"
AGENT_401 = "unauthorized: missing or invalid bearer token"
ADMIN_401 = "unauthorized: admin token required (QUORVANE_ADMIN_TOKEN)"
MIB = 1024 * 1024


def curl(url, method="GET", headers=(), data=None):
    args = ["curl", "-s", "-i", "--max-time", "60"]
    args += ["-I"] if method == "HEAD" else ["-X", method]
    for h in headers:
        args += ["-H", h]
    if data is not None:
        args += ["--data-binary", "@-", "-H", "Content-Type:", "-H", "Expect:"]
    out = subprocess.run(args + [url], input=data or b"", capture_output=True, check=True).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode().split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), value.strip())
    return int(lines[0].split()[1]), fields, body


def obj(name, payload=b'{"k":1}'):
    return ('{"format_version":1,"hash":"%s"}\n' % name).encode() + payload


def name_of(i):
    return hashlib.sha256(str(i).encode()).hexdigest()


@pytest.fixture
def sync(start_server, tmp_path):
    root = tmp_path / "sync"
    server = start_server(env={"QUORVANE_SYNC_ROOT": f"  {root}  ", "QUORVANE_ADMIN_TOKEN": ADMIN,
                               "QUORVANE_HTTP_AUTH_TOKEN": SERVER})
    server.root = root
    return server


def bearer(token):
    return [f"Authorization: Bearer {token}"]


def test_sync_matrix(sync):
    base = sync.base
    h = name_of(1)
    status, fields, body = curl(base + "/agents/alpha/register", "POST", bearer(ADMIN))
    assert (status, fields["content-type"]) == (200, "application/json"), body
    answer = json.loads(body)
    token = answer["token"]
    assert body.decode() == '{"agent_id":"alpha","rotated":false,"token":"%s"}' % token
    token_file = sync.root / "agents" / "alpha" / "token"
    assert token_file.read_text() == "sha256:" + hashlib.sha256(token.encode()).hexdigest()
    assert stat.S_IMODE(os.stat(token_file).st_mode) == 0o600

    # 64 MiB + 1 byte; the boundary itself (exactly the cap passes) is in the
    # router's unit test, as storing 64 MiB takes long on a loaded machine.
    big = obj(h).ljust(64 * MIB, b"x")
    cases = [
        # (method, path, headers, body) -> (status, headers, body; None = any)
        ("PUT", f"/agents/alpha/objects/{h}", bearer(token), obj(h), 201, {}, b""),
        ("PUT", "/agents/alpha/refs/heads/main", bearer(token), ("  %s\n" % h).encode(), 204, {}, b""),
        ("GET", f"/agents/alpha/objects/{h}", bearer(token), None, 200,
         {"content-type": "application/octet-stream"}, obj(h)),
        ("HEAD", f"/agents/alpha/objects/{h}", bearer(token), None, 200,
         {"content-type": "application/octet-stream", "content-length": str(len(obj(h)))}, b""),
        ("GET", "/agents/alpha/refs/heads/main", bearer(token), None, 200, {"content-type": "text/plain"},
         h.encode()),
        ("GET", f"/agents/alpha/objects/{name_of(2)}", bearer(token), None, 404, {"content-type": TEXT},
         b"object not found"),
        ("GET", f"/agents/alpha/objects/{h.upper()}", bearer(token), None, 400, {}, b"bad object hash"),
        # the agent layer
        ("GET", f"/agents/alpha/objects/{h}", [], None, 401,
         {"www-authenticate": "Bearer", "content-type": TEXT}, AGENT_401.encode()),
        ("GET", f"/agents/alpha/objects/{h}", [f"Authorization: bearer {token}"], None, 200, {}, None),
        ("GET", f"/agents/alpha/objects/{h}", [f"Authorization: BEARER   {token}  "], None, 200, {}, None),
        ("GET", f"/agents/alpha/objects/{h}", [f"Authorization: Basic {token}"], None, 401, {}, AGENT_401.encode()),
        ("GET", f"/agents/alpha/objects/{h}", [f"Authorization: Bearer\t{token}"], None, 401, {}, None),
        ("GET", f"/agents/alpha/objects/{h}", ["Authorization: Bearer"], None, 401, {}, None),
        ("GET", f"/agents/alpha/objects/{h}", bearer("sha256:" + hashlib.sha256(token.encode()).hexdigest()),
         None, 401, {}, None),
        ("GET", f"/agents/alpha/objects/{h}", bearer(SERVER), None, 401, {}, AGENT_401.encode()),
        ("GET", f"/agents/beta/objects/{h}", bearer(SERVER), None, 404, {}, b"object not found"),
        ("GET", "/agents/beta/refs/heads/main", bearer(SERVER), None, 404, {}, b"remote is empty (no ref yet)"),
        # routing: 405 only behind the layer, unmatched paths 404
        ("PATCH", f"/agents/alpha/objects/{h}", [], b"", 401, {}, AGENT_401.encode()),
        ("PATCH", f"/agents/alpha/objects/{h}", bearer(token), b"", 405,
         {"allow": "GET,HEAD,PUT", "content-length": "0"}, b""),
        ("POST", "/agents/alpha/refs/heads/main", bearer(token), b"", 405, {"allow": "GET,HEAD,PUT"}, b""),
        ("GET", "/agents/", bearer(ADMIN), None, 404, {"content-length": "0"}, b""),
        ("GET", f"/agents/alpha/objects/{h}/", bearer(token), None, 404, {}, b""),
        ("GET", "/agents/alpha/objects", bearer(token), None, 404, {}, b""),
        # caps: refused with the handler's 413 at cap + 1
        ("PUT", f"/agents/alpha/objects/{h}", bearer(token), big + b"x", 413, {"content-type": TEXT},
         b"object exceeds 64 MiB"),
        ("PUT", "/agents/alpha/refs/heads/main", bearer(token), b" " * 4097, 413, {}, b"ref body exceeds 4 KiB"),
        ("PUT", "/agents/alpha/refs/heads/main", bearer(token), b" " * 4032 + h.encode(), 204, {}, b""),
        ("PUT", "/agents/alpha/refs/heads/main", bearer(token), b"g" * 64, 400, {},
         b"ref must be a 64-hex commit hash"),
        # an encoded slash matches one segment and then fails the id rule
        ("GET", f"/agents/al%2Fpha/objects/{h}", [], None, 401, {}, AGENT_401.encode()),
        ("GET", f"/agents/al%2Fpha/objects/{h}", bearer(SERVER), None, 400, {}, b"bad agent id"),
        ("POST", "/agents/al%2Fpha/register", bearer(ADMIN), b"", 400, {}, b"bad agent id"),
        ("GET", f"/agents/%FF/objects/{h}", bearer(SERVER), None, 400, {}, None),
        # the admin layer
        ("GET", "/agents", [], None, 401, {"www-authenticate": "Bearer"}, ADMIN_401.encode()),
        ("GET", "/agents", bearer(SERVER), None, 401, {}, ADMIN_401.encode()),
        ("DELETE", "/agents", bearer(ADMIN), None, 405, {"allow": "GET,HEAD"}, b""),
        ("GET", "/agents/alpha/register", bearer(ADMIN), None, 405, {"allow": "POST"}, b""),
        ("GET", "/agents/alpha/token", bearer(ADMIN), None, 405, {"allow": "DELETE"}, b""),
        ("GET", "/agents/alpha/token", [], None, 401, {}, ADMIN_401.encode()),
    ]
    table = []
    for method, path, headers, data, want_status, want_headers, want_body in cases:
        status, fields, body = curl(base + path, method, headers, data)
        table.append(f"{method} {path[:60]} -> {status} {fields.get('allow', '')} {body[:60]!r}")
        assert status == want_status, (method, path, headers, status, body[:200])
        for name, value in want_headers.items():
            assert fields.get(name) == value, (method, path, name, fields)
        if want_body is not None:
            assert body == want_body, (method, path, body[:200])
    print("\n".join(table))
    for name in ("objects/" + h, "refs/heads/main"):
        assert stat.S_IMODE(os.stat(sync.root / "agents" / "alpha" / name).st_mode) == 0o600

    # list order, rotation, revoke
    for agent in ("beta", "Alpha"):
        assert curl(base + f"/agents/{agent}/register", "POST", bearer(ADMIN))[0] == 200
    status, _, body = curl(base + "/agents/alpha/register", "POST", bearer(ADMIN))
    rotated = json.loads(body)
    assert rotated["rotated"] is True and rotated["token"] != token
    assert curl(base + f"/agents/alpha/objects/{h}", "HEAD", bearer(token))[0] == 401
    assert curl(base + f"/agents/alpha/objects/{h}", "HEAD", bearer(rotated["token"]))[0] == 200
    (sync.root / "agents" / "with space").mkdir()
    status, fields, body = curl(base + "/agents", "GET", bearer(ADMIN))
    assert [a["agent_id"] for a in json.loads(body)["agents"]] == ["Alpha", "alpha", "beta"]
    assert curl(base + "/agents/alpha/token", "DELETE", bearer(ADMIN))[:3:2] == (204, b"")
    assert curl(base + "/agents/alpha/token", "DELETE", bearer(ADMIN))[:3:2] == (404, b"no token for this agent")
    status, _, body = curl(base + "/agents", "GET", bearer(ADMIN))
    assert {"agent_id": "alpha", "has_token": False} in json.loads(body)["agents"]
    # With its token file gone the agent opens with the server token again.
    assert curl(base + f"/agents/alpha/objects/{h}", "HEAD", bearer(SERVER))[0] == 200


def put(port, path, token, body):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("PUT", path, body=body, headers={"Authorization": f"Bearer {token}"})
        response = conn.getresponse()
        response.read()
        return response.status
    finally:
        conn.close()


def test_concurrent_ref_puts_last_writer_wins(sync):
    names = [name_of(i) for i in range(101)]
    ref_file = sync.root / "agents" / "alpha" / "refs" / "heads" / "main"
    assert put(sync.port, "/agents/alpha/refs/heads/main", SERVER, names[100]) == 204
    seen, bad, done = set(), [], threading.Event()

    def reader():
        conn = http.client.HTTPConnection("127.0.0.1", sync.port, timeout=30)
        while not done.is_set():
            conn.request("GET", "/agents/alpha/refs/heads/main", headers={"Authorization": f"Bearer {SERVER}"})
            response = conn.getresponse()
            text = response.read().decode()
            if response.status != 200 or text not in names:
                bad.append((response.status, text))
            seen.add(text)
            on_disk = ref_file.read_text()
            if on_disk not in names:
                bad.append(("file", on_disk))
        conn.close()

    poller = threading.Thread(target=reader)
    poller.start()
    statuses = [None] * 100

    def writer(i):
        statuses[i] = put(sync.port, "/agents/alpha/refs/heads/main", SERVER, names[i])

    writers = [threading.Thread(target=writer, args=(i,)) for i in range(100)]
    for w in writers:
        w.start()
    for w in writers:
        w.join()
    last = names[7]
    assert put(sync.port, "/agents/alpha/refs/heads/main", SERVER, last) == 204
    done.set()
    poller.join(timeout=30)
    assert statuses == [204] * 100
    assert bad == []
    assert ref_file.read_text() == last
    assert sorted(os.listdir(ref_file.parent)) == ["main"]


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_oversized_put_is_refused_while_read(sync):
    """A chunked body of 96 MiB (no length given up front) is cut off at
    the 64 MiB cap: the server's peak memory grows by about the cap, not by
    the body."""
    before = peak_rss_kib(sync.proc.pid)
    h = name_of(3)
    conn = http.client.HTTPConnection("127.0.0.1", sync.port, timeout=60)
    chunk = b"x" * MIB

    def chunks():
        yield obj(h)
        for _ in range(96):
            yield chunk

    status = None
    try:
        conn.request("PUT", f"/agents/alpha/objects/{h}", body=chunks(), encode_chunked=True,
                     headers={"Authorization": f"Bearer {SERVER}", "Transfer-Encoding": "chunked"})
        response = conn.getresponse()
        status, body = response.status, response.read()
    except (BrokenPipeError, ConnectionResetError):
        pass
    finally:
        conn.close()
    after = peak_rss_kib(sync.proc.pid)
    print(f"server peak RSS before {before} KiB, after {after} KiB")
    if status is not None:
        assert (status, body) == (413, b"object exceeds 64 MiB")
    assert after - before < 96 * 1024
    assert not (sync.root / "agents" / "alpha" / "objects" / h).exists()
    # The server still answers.
    assert put(sync.port, "/agents/alpha/refs/heads/main", SERVER, h) == 204
