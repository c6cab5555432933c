"""The routes of `quorvane http` through curl: method, path and headers in,
status, headers and body out."""

import subprocess

import pytest

TOKEN = "observability-token-0123456789"
TOOLS_LIST = '{"jsonrpc":"2.0","id":1,"method":"tools/list"}'
TEXT = "text/plain; charset=utf-8"


def curl(url, method="GET", headers=(), data=None):
    args = ["curl", "-s", "-i", "--max-time", "20"]
    args += ["-I"] if method == "HEAD" else ["-X", method]
    for h in headers:
        args += ["-H", h]
    if data is not None:
        args += ["--data-binary", "@-"]
    out = subprocess.run(args + [url], input=(data or "").encode(), capture_output=True, check=True).stdout.decode()
    head, _, body = out.partition("\r\n\r\n")
    lines = head.split("\r\n")
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields.setdefault(name.strip().lower(), value.strip())
    return status, fields, body


JSON = ["Content-Type: application/json", "Accept: application/json, text/event-stream"]

# (method, path, request headers, body) -> (status, expected headers, expected body or None for "any")
CASES = [
    ("GET", "/health", [], None, 200, {"content-type": TEXT}, "ok"),
    ("GET", "/healthz", [], None, 200, {"content-type": TEXT}, "ok"),
    ("GET", "/healthz?x=1", [], None, 200, {"content-type": TEXT}, "ok"),
    ("GET", "/healthz", ["Host: evil.example"], None, 200, {}, "ok"),
    ("HEAD", "/healthz", [], None, 200, {"content-type": TEXT, "content-length": "2"}, ""),
    ("POST", "/healthz", [], "", 405, {"allow": "GET,HEAD", "content-length": "0"}, ""),
    ("GET", "/readyz", [], None, 200, {"content-length": "0", "content-type": None}, ""),
    ("GET", "/nope", [], None, 404, {"content-length": "0"}, ""),
    ("GET", "/metrics/", [], None, 404, {}, ""),
    ("GET", "/debug", [], None, 404, {}, ""),
    ("GET", "/mcp/x", [], None, 404, {}, ""),
    ("GET", "/metrics", [], None, 401,
     {"www-authenticate": "Bearer", "content-type": TEXT}, "unauthorized: missing or invalid bearer token"),
    ("GET", "/metrics", ["Authorization: Bearer wrong"], None, 401, {}, "unauthorized: missing or invalid bearer token"),
    ("GET", "/metrics", ["Authorization: Basic " + TOKEN], None, 401, {}, None),
    ("GET", "/metrics", ["Authorization: Bearer " + TOKEN], None, 200, {"content-type": TEXT}, None),
    ("GET", "/metrics", ["Authorization: bearer   " + TOKEN + "  "], None, 200, {}, None),
    ("POST", "/metrics", [], "", 401, {}, None),
    ("GET", "/debug/recalls", [], None, 401, {}, "unauthorized: missing or invalid bearer token"),
    ("GET", "/debug/recalls", ["Authorization: Bearer " + TOKEN], None, 200, {"content-type": "application/json"}, None),
    ("GET", "/debug/recall?query=build+error&topk=3", ["Authorization: Bearer " + TOKEN], None, 200,
     {"content-type": "application/json"}, None),
    ("GET", "/mcp", [], None, 405, {"allow": "POST"}, ""),
    ("DELETE", "/mcp", [], None, 405, {"allow": "POST"}, ""),
    ("POST", "/mcp", JSON + ["Host: evil.example"], TOOLS_LIST, 403, {}, None),
    ("POST", "/mcp", JSON + ["Host:"], TOOLS_LIST, 400, {}, None),
    # "Host;" makes curl send the header with an empty value.
    ("POST", "/mcp", JSON + ["Host;"], TOOLS_LIST, 400, {}, "Bad Request: missing Host header"),
    ("POST", "/mcp", JSON + ["Host: LOCALHOST:1234"], TOOLS_LIST, 200, {"content-type": "application/json"}, None),
    ("POST", "/mcp", ["Content-Type: text/plain"], TOOLS_LIST, 415, {}, None),
    ("POST", "/mcp", JSON, "{not json", 400, {"content-type": "application/json"}, None),
    ("POST", "/mcp", JSON, '{"jsonrpc":"2.0","method":"notifications/initialized"}', 202, {}, ""),
]


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    import conftest

    srv = conftest.Server(str(tmp_path_factory.mktemp("routes")), ("--host", "127.0.0.1", "--port", "0"),
                          {"QUORVANE_HTTP_AUTH_TOKEN": "  " + TOKEN + " "})
    yield srv
    srv.stop()


@pytest.mark.parametrize("method,path,headers,data,status,want_headers,want_body", CASES,
                         ids=[f"{c[0]} {c[1]} {' '.join(c[2])[:40]}".strip() for c in CASES])
def test_route(server, method, path, headers, data, status, want_headers, want_body):
    got_status, got_headers, got_body = curl(server.base + path, method, headers, data)
    assert got_status == status
    for name, value in want_headers.items():
        assert got_headers.get(name) == value, (name, got_headers)
    if want_body is not None:
        assert got_body == want_body


def test_body_over_the_cap_is_refused(server):
    big = "x" * (4 * 1024 * 1024 + 1)
    status, _, _ = curl(server.base + "/mcp", "POST", JSON, big)
    assert status == 413
