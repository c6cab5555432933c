// The wiki export's graph page in a real browser: Debian's Chromium, headless,
// driven by puppeteer-core. The page's vis-network script is served from the
// npm package through request interception (nothing leaves the machine; any
// other outside request is refused). Checks: no script error, the network
// holds the fixture's nodes and edges, a click on a node shows its text in
// the sidebar, and a memory text holding "</script>" stays text. Saves a
// screenshot.
//
// QUORVANE_BIN and QUORVANE_FIXTURE_BIN name the program and the fixture
// writer (CTest sets them; default: the release build); CHROMIUM the browser
// (default /usr/bin/chromium); SCREENSHOT_DIR where the picture goes
// (default: the build tree).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
const build = resolve(here, '../../build/release');
const bin = process.env.QUORVANE_BIN ?? join(build, 'quorvane');
const fixtureBin = process.env.QUORVANE_FIXTURE_BIN ?? join(build, 'quorvane_fixture_db');
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const screenshots = process.env.SCREENSHOT_DIR ?? join(build, 'screenshots');

const require = createRequire(import.meta.url);
const visPackage = JSON.parse(readFileSync(require.resolve('vis-network/package.json'), 'utf8'));
const visScript = readFileSync(join(dirname(require.resolve('vis-network/package.json')),
                                    'standalone/umd/vis-network.min.js'));

// Flags that keep Chromium quiet on a machine without a network: without the
// background-networking ones its own connections fail many at a time.
const chromiumArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                      '--disable-background-networking', '--disable-component-update', '--disable-sync'];

test('graph.html draws the fixture memory and keeps memory texts as text', { timeout: 90_000 }, async (t) => {
  const work = mkdtempSync(join(tmpdir(), 'quorvane-wiki-'));
  // One hook, in this order: the browser's profile lives in `work`, and
  // removing it while Chromium still writes there fails.
  let browser;
  t.after(async () => {
    if (browser) await browser.close();
    rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  });
  const db = join(work, 'fixture.db');
  const counts = JSON.parse(execFileSync(fixtureBin, [db], { encoding: 'utf8' }));
  const out = join(work, 'wiki');
  const env = { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: work };
  const report = execFileSync(bin, ['wiki', '--db', db, '--out', out], { encoding: 'utf8', env });
  assert.match(report, /^Exporting \d+ edges \+ \d+ facts as html to /);

  const page_path = join(out, 'graph.html');
  const html = readFileSync(page_path, 'utf8');
  // The page loads one pinned vis-network build, checked by its digest.
  const src = html.match(/<script src="([^"]+)" integrity="(sha384-[^"]+)" crossorigin="anonymous"><\/script>/);
  assert.ok(src, 'the page loads vis-network with an integrity digest');
  assert.match(src[1], new RegExp(`/vis-network@${visPackage.version.replaceAll('.', '\\.')}/standalone/umd/vis-network\\.min\\.js$`));

  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: false,  // --headless is among the arguments
    args: chromiumArgs,
    userDataDir: mkdtempSync(join(work, 'profile-')),
    defaultViewport: { width: 1280, height: 800 },
  });
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('dialog', async (d) => { problems.push(`dialog: ${d.message()}`); await d.dismiss(); });
  const refused = [];
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (url === src[1]) {
      request.respond({ status: 200, contentType: 'application/javascript', body: visScript,
                        headers: { 'Access-Control-Allow-Origin': '*' } });
    } else if (url.startsWith('file:')) {
      request.continue();
    } else {
      refused.push(url);
      request.abort();
    }
  });

  await page.goto(pathToFileURL(page_path).href, { waitUntil: 'load' });
  await page.waitForFunction(() => typeof network !== 'undefined', { timeout: 20_000 });
  // Let the layout settle, then hold it still for the clicks.
  await page.evaluate(() => new Promise((done) => {
    if (network.physics.stabilized) return done();
    network.once('stabilized', done);
    setTimeout(done, 10_000);
  }));
  await page.evaluate(() => network.stopSimulation());

  await t.test('the network holds the fixture', async () => {
    const held = await page.evaluate(() => ({
      nodes: network.body.data.nodes.length,
      edges: network.body.data.edges.length,
      drawn: Object.keys(network.getPositions()).length,
      stat: document.querySelector('.stat').textContent,
    }));
    const nodes = counts.live_edge_nodes + counts.live_facts;
    assert.deepEqual(held, {
      nodes,
      edges: counts.live_edges,
      drawn: nodes,
      stat: `${counts.live_edges} edges · ${counts.live_edge_nodes} nodes · ${counts.live_facts} facts`,
    });
  });

  // Clicks node `id` where the browser draws it; returns the sidebar.
  const clickNode = async (id) => {
    const at = await page.evaluate((id) => {
      network.focus(id, { scale: 1.5, animation: false });
      const p = network.canvasToDOM(network.getPositions([id])[id]);
      const box = document.getElementById('network').getBoundingClientRect();
      return { x: box.left + p.x, y: box.top + p.y };
    }, id);
    await page.mouse.click(at.x, at.y);
    return page.evaluate(() => ({
      shown: getComputedStyle(document.getElementById('sidebar')).display !== 'none',
      title: document.getElementById('sb-title').textContent,
      markup: document.getElementById('sidebar').querySelectorAll('script, b').length,
    }));
  };

  await t.test('a click on a node shows its text; "</script>" stays text', async () => {
    const target = await page.evaluate(() => nodes.get().find((n) => n.title.includes('</script>') && !n.shape));
    assert.ok(target, 'the fixture has a chunk whose text holds </script>');
    assert.equal(target.title, 'Render the banner with </script><script>alert(1)</script> in the template');
    const sidebar = await clickNode(target.id);
    assert.deepEqual(sidebar, { shown: true, title: target.title, markup: 0 });
    // The page still has its own two scripts only.
    assert.equal(await page.evaluate(() => document.scripts.length), 2);
    const fact = await page.evaluate(() => nodes.get().find((n) => n.shape === 'box' && n.title.includes('</script>')));
    assert.equal(fact.title, 'FACT: Never paste </script> into template strings');
  });

  await t.test('a click elsewhere hides the sidebar', async () => {
    await page.mouse.click(5, 790);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sidebar')).display), 'none');
  });

  await t.test('screenshot, and nothing went wrong', async () => {
    await page.evaluate(() => network.fit({ animation: false }));
    mkdirSync(screenshots, { recursive: true });
    await page.screenshot({ path: join(screenshots, 'wiki-graph.png') });
    assert.deepEqual(problems, []);
    assert.deepEqual(refused, []);
  });
});
