// Whole-program benchmark of the MCP server over stdio, driven by the
// official MCP client SDK (the test tooling of tests/mcp).
//
// For each store size it seeds a database of that many memories (cached
// under the work directory), then measures on a fresh copy:
//   - cold start: spawning `quorvane` until the handshake is done;
//   - round trips of record_fact and search_memory (and ping, the
//     transport alone), sequential calls, after a warm-up.
//
//   node bench/mcp/mcp_bench.mjs [--sizes 10000,100000] [--calls 1000]
//       [--starts 30] [--bin build/release/quorvane]
//       [--seed build/release/quorvane_mcp_seed] [--work build/bench-mcp]
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const sdk = createRequire(join(root, 'tests/mcp/package.json'));
const { Client } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/index.js')));
const { StdioClientTransport } = await import(pathToFileURL(sdk.resolve('@modelcontextprotocol/sdk/client/stdio.js')));

const opts = { sizes: '10000,100000', calls: '1000', starts: '30', bin: join(root, 'build/release/quorvane'),
  seed: join(root, 'build/release/quorvane_mcp_seed'), work: join(root, 'build/bench-mcp') };
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const sizes = opts.sizes.split(',').map(Number);
const calls = Number(opts.calls);
const starts = Number(opts.starts);
mkdirSync(opts.work, { recursive: true });

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (ms) => `${ms.toFixed(3)} ms`;

function seeded(size) {
  const db = join(opts.work, `store-${size}.db`);
  const words = join(opts.work, `store-${size}.words.json`);
  if (!existsSync(db) || !existsSync(words)) {
    rmSync(db, { force: true });
    const out = execFileSync(opts.seed, [db, String(size)], { encoding: 'utf8', maxBuffer: 1 << 24 });
    writeFileSync(words, out);
  }
  return { db, words: JSON.parse(readFileSync(words, 'utf8')) };
}

function freshCopy(db, tag) {
  const copy = join(opts.work, `run-${tag}.db`);
  for (const suffix of ['', '-wal', '-shm']) rmSync(copy + suffix, { force: true });
  copyFileSync(db, copy);
  return copy;
}

// With `events`, the server's lifecycle events are collected (JSON lines on
// stderr) to split the start into its phases.
async function connect(db, events = null) {
  const transport = new StdioClientTransport({
    command: opts.bin, args: [],
    env: { PATH: process.env.PATH, HOME: opts.work, QUORVANE_DB: db, QUORVANE_CONFIG: join(opts.work, 'none.json'),
      QUORVANE_LOG: events ? 'quorvane_cli::commands::misc=info' : 'error',
      ...(events ? { QUORVANE_LOG_FORMAT: 'json' } : {}) },
    stderr: events ? 'pipe' : 'inherit',
  });
  if (events) transport.stderr.on('data', (chunk) => events.push(String(chunk)));
  const client = new Client({ name: 'quorvane-bench', version: '1.0.0' });
  const t0 = performance.now();
  await client.connect(transport);
  return { client, startMs: performance.now() - t0 };
}

// Milliseconds from the first event of the start to each later one.
function phases(events) {
  const lines = events.join('').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const at = (msg) => lines.find((l) => l.fields.message.startsWith(msg))?.timestamp;
  const t = (ts) => Number(ts.slice(17, -1)) * 1000 + Number(ts.slice(14, 16)) * 60000;
  const open = at('Opening quorvane DB'), ready = at('Quorvane ready'), init = at('MCP server initialized');
  return { open_ms: t(ready) - t(open), handshake_ms: t(init) - t(ready) };
}

// Spawning the program for `quorvane help` alone: the cost of a process start.
function spawnOnly() {
  const t0 = performance.now();
  execFileSync(opts.bin, ['help'], { stdio: 'ignore' });
  return performance.now() - t0;
}

async function roundTrips(n, fn) {
  const ms = [];
  for (let i = 0; i < n; ++i) {
    const t0 = performance.now();
    await fn(i);
    ms.push(performance.now() - t0);
  }
  return { p50: quantile(ms, 0.5), p95: quantile(ms, 0.95), n };
}

const results = [];
for (const size of sizes) {
  const { db, words } = seeded(size);
  const copy = freshCopy(db, size);

  const startTimes = [];
  const spawnTimes = [];
  const openTimes = [];
  for (let i = 0; i < starts; ++i) {
    const { client, startMs } = await connect(copy);
    startTimes.push(startMs);
    await client.close();
    spawnTimes.push(spawnOnly());
    const events = [];
    const traced = await connect(copy, events);
    await traced.client.close();
    openTimes.push(phases(events).open_ms);
  }

  const { client } = await connect(copy);
  const text = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;
  // Warm-up: the graph is built in the background after the start.
  for (let i = 0; i < 50; ++i) await text('search_memory', { query: words[i % words.length] });
  const sample = {
    record_fact: await text('record_fact', { key: 'bench', value: 'sample' }),
    search_memory: await text('search_memory', { query: words[0] }),
  };
  const ping = await roundTrips(calls, () => client.ping());
  const recordFact = await roundTrips(calls, (i) => text('record_fact', { key: `bench_${i % 97}`, value: `value ${i} ${words[i % words.length]}` }));
  const searchMemory = await roundTrips(calls, (i) => text('search_memory', { query: `${words[i % words.length]} ${words[(i * 7) % words.length]}` }));
  await client.close();

  results.push({ size, start_p50: quantile(startTimes, 0.5), start_min: Math.min(...startTimes),
    spawn_p50: quantile(spawnTimes, 0.5), open_p50: quantile(openTimes, 0.5), ping, recordFact, searchMemory, sample });
}

console.log(`quorvane MCP stdio benchmark (${calls} calls each, ${starts} starts)`);
for (const r of results) {
  console.log(`\n${r.size} memories`);
  console.log(`  cold start (spawn -> initialized): p50 ${fmt(r.start_p50)}, min ${fmt(r.start_min)}`);
  console.log(`    of which: opening the database p50 ${fmt(r.open_p50)}; ` +
    `a bare process start (\`quorvane help\`) p50 ${fmt(r.spawn_p50)}`);
  console.log(`  ping           p50 ${fmt(r.ping.p50)}  p95 ${fmt(r.ping.p95)}`);
  console.log(`  record_fact    p50 ${fmt(r.recordFact.p50)}  p95 ${fmt(r.recordFact.p95)}`);
  console.log(`  search_memory  p50 ${fmt(r.searchMemory.p50)}  p95 ${fmt(r.searchMemory.p95)}`);
  console.log(`  sample answers: record_fact ${JSON.stringify(r.sample.record_fact.slice(0, 80))}; ` +
    `search_memory ${JSON.stringify(r.sample.search_memory.slice(0, 80))}`);
}
if (results.length >= 2) {
  const [a, b] = [results[0], results[results.length - 1]];
  console.log(`\ngrowth ${a.size} -> ${b.size}: record_fact p50 x${(b.recordFact.p50 / a.recordFact.p50).toFixed(2)}, ` +
    `search_memory p50 x${(b.searchMemory.p50 / a.searchMemory.p50).toFixed(2)}, ` +
    `start p50 x${(b.start_p50 / a.start_p50).toFixed(2)}`);
}
console.log(`\nmachine: ${(await import('node:os')).cpus().length} CPUs (shared); load ${(await import('node:os')).loadavg().map((x) => x.toFixed(1)).join(' ')}`);
