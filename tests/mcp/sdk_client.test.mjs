// The official MCP TypeScript SDK client drives the built `quorvane`: it
// spawns the program on a temporary database, initializes, lists the tools
// (compared with the golden listing) and calls each of the seventeen tools,
// then closes stdin and expects exit status 0.
//
// QUORVANE_BIN names the program (CTest sets it); default: the release build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
const bin = process.env.QUORVANE_BIN ?? resolve(here, '../../build/release/quorvane');
const golden = JSON.parse(readFileSync(join(here, 'golden/tools_list.json'), 'utf8'));

test('the official MCP client drives quorvane through its seventeen tools', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'quorvane-sdk-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));

  const transport = new StdioClientTransport({
    command: bin,
    args: [],
    env: {
      PATH: process.env.PATH ?? '/usr/bin:/bin',
      HOME: home,
      QUORVANE_DB: join(home, 'memory.db'),
      // No configuration file and no model service: the model-based steps
      // take their documented fallbacks.
      QUORVANE_CONFIG: join(home, 'no-config.json'),
      QUORVANE_LOG: 'warn',
    },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'quorvane-sdk-test', version: '1.0.0' });
  await client.connect(transport);
  const child = transport._process;  // kept to read its exit status after close()

  await t.test('initialize', () => {
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getServerVersion()?.name, 'qv-mcp');
  });

  await t.test('tools/list matches the golden listing', async () => {
    const listed = await client.listTools();
    assert.deepEqual(listed, golden);
    assert.deepEqual(listed.tools.map((tool) => tool.name), golden.tools.map((tool) => tool.name).sort());
  });

  // Calls `name` and returns the text of its single text item.
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, false, `${name}: isError`);
    assert.equal(result.content.length, 1, `${name}: one content item`);
    assert.equal(result.content[0].type, 'text', `${name}: a text item`);
    return result.content[0].text;
  };

  let edgeId = 1;
  const decision = 'Enable connection pooling for the API';
  // Each: tool, arguments (a function of what came before), the check of its text.
  const calls = [
    ['record_fact', () => ({ key: 'tech_stack', value: 'Postgres 16 with pgvector' }),
      (text) => assert.ok(text.startsWith('✅ Recorded fact'), text)],
    ['record_decision', () => ({ decision, outcome: 'Latency dropped by half', relation: 'caused', task_tag: 'perf' }),
      (text) => {
        assert.ok(text.startsWith('✅ Recorded: '), text);
        const id = /id: (\d+)\)/.exec(text);
        assert.ok(id, text);
        edgeId = Number(id[1]);
      }],
    ['remember', () => ({ messages: 'User: we moved CI to ninja.\nAssistant: builds are twice as fast now.' }),
      (text) => assert.ok(text.startsWith('✅ Stored raw (no LLM for extraction).'), text)],
    ['search_facts', () => ({ query: 'Postgres' }), (text) => assert.ok(text.includes('Postgres 16'), text)],
    ['search_memory', () => ({ query: 'Postgres pgvector' }), (text) => assert.ok(text.includes('Postgres 16'), text)],
    ['search_causal', () => ({ query: 'connection pooling' }),
      (text) => assert.ok(text.includes('connection pooling'), text)],
    ['trace_cause', () => ({ outcome_description: 'Latency dropped' }),
      (text) => assert.ok(text.includes('connection pooling'), text)],
    ['trace_cause_chain', () => ({ outcome_description: 'Latency dropped', max_depth: 3 }),
      (text) => assert.ok(!text.startsWith('❌'), text)],
    ['causal_directory', () => ({}), (text) => assert.ok(text.includes('connection pooling'), text)],
    ['search_patterns', () => ({}),
      (text) => assert.equal(text, '📭 No cross-task patterns found matching your query.')],
    ['intervention_query', () => ({ action: decision }), (text) => assert.ok(!text.startsWith('❌'), text)],
    ['counterfactual_query', () => ({ decision, alternative: 'Add a read replica' }),
      (text) => assert.ok(!text.startsWith('❌'), text)],
    ['prediction_report', () => ({}), (text) => assert.ok(text.startsWith('📐 Prediction ledger'), text)],
    ['reconstruct_lesson', () => ({ query: 'connection pooling' }), (text) => assert.ok(!text.startsWith('❌'), text)],
    ['resolve_updates', () => ({}), (text) => assert.ok(text.startsWith('⚠ No LLM configured'), text)],
    ['invalidate_pattern', () => ({ edge_id: 999999 }),
      (text) => assert.equal(text, '❌ Pattern edge #999999 not found.')],
    ['invalidate_decision', () => ({ edge_id: edgeId, reason: 'measured wrongly' }),
      (text) => assert.ok(text.startsWith(`✅ Invalidated edge #${edgeId}:`), text)],
  ];
  assert.equal(new Set(calls.map(([name]) => name)).size, 17);

  for (const [name, args, check] of calls) {
    await t.test(name, async () => check(await call(name, args())));
  }

  await client.close();
  assert.equal(child.exitCode, 0, `exit status; stderr:\n${stderr}`);
});
