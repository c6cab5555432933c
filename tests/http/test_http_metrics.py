"""/metrics after some tool calls: promtool accepts the exposition, and the
histograms use the service's bucket bounds."""

import re
import subprocess
import urllib.request


def test_metrics_pass_promtool_after_tool_calls(start_server):
    server = start_server()
    server.call_tool("record_fact", {"key": "tech_stack", "value": "the build uses cmake and ninja"})
    server.call_tool("search_memory", {"query": "build cmake"})
    server.call_tool("search_memory", {"query": "nothing like this"})
    body = urllib.request.urlopen(server.base + "/metrics", timeout=20).read().decode()

    check = subprocess.run(["promtool", "check", "metrics"], input=body.encode(),
                           capture_output=True, timeout=60)
    complaints = [l for l in (check.stdout + check.stderr).decode().splitlines() if l.strip()]
    # The exposition carries no HELP lines by design; promtool lints that (exit 3) but finds no error.
    assert check.returncode in (0, 3), complaints
    assert all(l.endswith("no help text") for l in complaints), complaints

    buckets = re.findall(r'quorvane_request_duration_seconds_bucket\{server="mcp-http",tool="record_fact",le="([^"]+)"\} (\d+)', body)
    assert [le for le, _ in buckets] == ["0.005", "0.01", "0.05", "0.1", "0.5", "1", "5", "+Inf"]
    assert buckets[-1][1] == "1"
    counts = [int(n) for _, n in buckets]
    assert counts == sorted(counts)  # cumulative
    nodes = re.findall(r'quorvane_recall_activated_nodes_bucket\{le="([^"]+)"\}', body)
    assert nodes == ["10", "50", "100", "500", "1000", "5000", "+Inf"]
    assert 'quorvane_requests_total{server="mcp-http",tool="search_memory",status="ok"} 2' in body
    assert re.search(r"^quorvane_store_facts 1$", body, re.M)
