// The official MCP TypeScript SDK client, over its Streamable HTTP
// transport, against `quorvane http` on 127.0.0.1: initialize, tools/list,
// a recording and a search call, in open mode and as a tenant.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const BIN = process.env.QUORVANE_BIN ?? "quorvane";

// Starts `quorvane http --port 0` in a scratch home and resolves with its port.
function startServer(extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "quorvane-http-"));
  const child = spawn(BIN, ["http", "--host", "127.0.0.1", "--port", "0"], {
    env: { PATH: process.env.PATH, HOME: home, QUORVANE_DB: join(home, "db", "main.db"),
           QUORVANE_CONFIG: join(home, "config.json"), ...extraEnv },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let err = "";
  const port = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("server did not start:\n" + err)), 20000);
    child.stderr.on("data", (chunk) => {
      err += chunk;
      const m = err.match(/Listening on http:\/\/127\.0\.0\.1:(\d+)\/mcp/);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.on("exit", (code) => reject(new Error(`server exited with ${code}:\n${err}`)));
  });
  const stop = () => { child.kill("SIGTERM"); rmSync(home, { recursive: true, force: true }); };
  return { home, port, stop };
}

async function connect(port, token) {
  const opts = token ? { requestInit: { headers: { Authorization: `Bearer ${token}` } } } : {};
  const transport = new StreamableHTTPClientTransport(new URL(`http://127.0.0.1:${port}/mcp`), opts);
  const client = new Client({ name: "quorvane-http-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

// What a memory operation that is not part of the build answers.
const NOT_BUILT = "❌ not built yet";

function text(result) {
  assert.equal(result.isError ?? false, false);
  return result.content[0].text;
}

// True (and the test marked skipped) when the memory operations behind
// record_fact and search_memory are not part of the build yet.
async function opsMissing(t, client) {
  for (const [name, args] of [["record_fact", { key: "probe", value: "the tools answer" }],
                              ["search_memory", { query: "probe" }]]) {
    if (text(await client.callTool({ name, arguments: args })) === NOT_BUILT) {
      t.skip(`the memory operation behind ${name} is not built yet`);
      return true;
    }
  }
  return false;
}

test("open mode: initialize, tools/list, record_fact and search_memory", async (t) => {
  const server = startServer();
  try {
    const client = await connect(await server.port);
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    const { tools } = await client.listTools();
    assert.equal(tools.length, 17);
    assert.deepEqual(tools.map((t) => t.name), [...tools.map((t) => t.name)].sort());
    assert.ok(tools.some((tool) => tool.name === "search_memory"));
    if (await opsMissing(t, client)) return await client.close();

    const recorded = text(await client.callTool({ name: "record_fact",
      arguments: { key: "tech_stack", value: "the service is written in C++20 with CMake" } }));
    assert.ok(recorded.startsWith("✅"), recorded);
    const found = text(await client.callTool({ name: "search_memory", arguments: { query: "CMake" } }));
    assert.ok(found.includes("C++20"), found);
    await client.close();
  } finally {
    server.stop();
  }
});

test("tenant mode: the bearer token picks the memory", async (t) => {
  const dir = mkdtempSync(join(tmpdir(), "quorvane-tokens-"));
  writeFileSync(join(dir, "tokens.json"), JSON.stringify({ "sdk-alice-0123456789": "alice", "sdk-bob-0123456789": "bob" }));
  const server = startServer({ QUORVANE_TOKENS_FILE: join(dir, "tokens.json") });
  try {
    const port = await server.port;
    await assert.rejects(connect(port, "not-a-token"), /401|nauthorized/);
    const alice = await connect(port, "sdk-alice-0123456789");
    if (await opsMissing(t, alice)) return await alice.close();
    text(await alice.callTool({ name: "record_fact", arguments: { key: "codename", value: "kestrel" } }));
    const bob = await connect(port, "sdk-bob-0123456789");
    const seen = text(await bob.callTool({ name: "search_memory", arguments: { query: "codename" } }));
    assert.ok(!seen.includes("kestrel"), seen);
    assert.ok(text(await alice.callTool({ name: "search_memory", arguments: { query: "codename" } })).includes("kestrel"));
    await alice.close();
    await bob.close();
  } finally {
    server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
