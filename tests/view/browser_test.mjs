// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core (which never downloads a browser). Starts
// `kinlume-view --simulate`, checks that the page reports the simulator's
// rigid bodies, markers and bones, that the plots advance and that the
// pause button stops them, and saves a screenshot.
//
// node browser_test.mjs  with KINLUME_VIEW_BINARY, KINLUME_VIEW_WEB (the
// folder holding node_modules), KINLUME_VIEW_SCREENSHOT, and optionally
// CHROMIUM (else chromium on PATH).
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const binary = process.env.KINLUME_VIEW_BINARY;
const web = process.env.KINLUME_VIEW_WEB;
const screenshot = process.env.KINLUME_VIEW_SCREENSHOT || 'kinlume-view.png';
const require = createRequire(path.join(web, 'package.json'));
const { chromium } = require('playwright-core');

// The scene the simulator plays: 2 rigid bodies, 9 labeled and 3 unidentified
// markers, 2 skeletons of 4 segments (3 bones each).
const SCENE = { rigidBodies: 2, labeled: 9, other: 3, skeletons: 2, segments: 4 };
const EXPECT = { rigidBodies: 2, markers: 12, bones: 6, skeletons: 2 };

let passed = 0;
let failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++; else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${detail ? ': ' + detail : ''}`);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim(); } catch (e) { /* next */ }
  }
  return null;
}

function startViewer(port = 0) {
  const child = spawn(binary, ['--simulate', '--listen', `127.0.0.1:${port}`, '--seconds', '120',
    '--rigid-bodies', String(SCENE.rigidBodies), '--labeled-markers', String(SCENE.labeled),
    '--other-markers', String(SCENE.other), '--skeletons', String(SCENE.skeletons),
    '--skeleton-bodies', String(SCENE.segments)], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('kinlume-view printed no URL')), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/open (http:\/\/127\.0\.0\.1:\d+\/)/);
      if (m) { clearTimeout(timer); resolve({ child, url: m[1] }); }
    });
    child.on('exit', (code) => reject(new Error(`kinlume-view exited with ${code}`)));
  });
}

async function waitFor(page, predicate, arg, what, timeout = 20000) {
  try {
    await page.waitForFunction(predicate, arg, { timeout, polling: 100 });
    return true;
  } catch (e) {
    const s = await page.evaluate(() => JSON.stringify(window.kinlumeView)).catch(() => 'no page state');
    console.log(`  waiting for ${what} failed; page state ${s}`);
    return false;
  }
}

async function main() {
  const executablePath = findChromium();
  if (!executablePath) {
    console.log('SKIP: chromium not found, the browser test is skipped (install Debian\'s chromium, or set CHROMIUM)');
    return 'skip';
  }
  const profile = mkdtempSync(path.join(tmpdir(), 'kinlume-view-chromium-'));
  let browser;
  try {
    browser = await chromium.launchPersistentContext(profile, {
      executablePath, headless: true, viewport: { width: 1400, height: 900 },
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
    });
  } catch (e) {
    rmSync(profile, { recursive: true, force: true });
    console.log(`SKIP: chromium cannot start here, the browser test is skipped (${String(e).split('\n')[0]})`);
    return 'skip';
  }
  let viewer = await startViewer();
  const url = viewer.url;
  try {
    const page = browser.pages()[0] || await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(url);

    check('the page connects and frames arrive',
      await waitFor(page, () => window.kinlumeView && window.kinlumeView.framesShown > 30, null, 'frames'));
    check('the server description is shown',
      (await page.textContent('#server-name')).includes('kinlume-sim'), await page.textContent('#server-name'));
    const ok = await waitFor(page, (e) => {
      const s = window.kinlumeView;
      return s.rigidBodies === e.rigidBodies && s.markers === e.markers && s.bones === e.bones && s.skeletons === e.skeletons;
    }, EXPECT, 'the scene counts');
    const state = await page.evaluate(() => window.kinlumeView);
    check('the scene reports the simulator\'s rigid bodies, markers and bones', ok,
      `rigid bodies ${state.rigidBodies}, markers ${state.markers}, bones ${state.bones}, skeletons ${state.skeletons}`);
    check('the counts are on the page', (await page.textContent('#count-rigid-bodies')) === String(EXPECT.rigidBodies) &&
      (await page.textContent('#count-markers')) === String(EXPECT.markers) &&
      (await page.textContent('#count-bones')) === String(EXPECT.bones));
    // The side panel's jitter, from the frames' arrival times: the simulator
    // runs at 120 Hz, so the median interval is near 8.33 ms.
    const jitter = await page.textContent('#jitter');
    const figures = /^(\d+\.\d\d) ms \(p99, median interval (\d+\.\d\d) ms\)$/.exec(jitter);
    check('the jitter and the median interval are shown', figures !== null &&
      Math.abs(Number(figures[2]) - 1000 / 120) < 0.1 * 1000 / 120 && Number(figures[1]) >= 0, jitter);
    check('the models are listed', (await page.locator('#models li').count()) >= 2 + SCENE.rigidBodies + SCENE.skeletons);
    check('WebGL renders the 3D view', state.webgl === true, state.error || '');

    const t0 = await page.evaluate(() => window.kinlumeView.lastPlotTime);
    check('the plots advance', await waitFor(page, (t) => window.kinlumeView.lastPlotTime > t + 1, t0, 'plots to advance'));

    await page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);

    await page.click('#pause');
    const paused = await page.evaluate(() => ({ t: window.kinlumeView.lastPlotTime, n: window.kinlumeView.framesShown,
      samples: window.kinlumeView.plotSamples }));
    // Frames keep arriving meanwhile (the simulator runs at 120 Hz, the page gets 60/s).
    await page.waitForTimeout(1500);
    const after = await page.evaluate(() => ({ t: window.kinlumeView.lastPlotTime, n: window.kinlumeView.framesShown,
      samples: window.kinlumeView.plotSamples, paused: window.kinlumeView.paused }));
    check('pause stops the plots and the scene', paused.t !== null && after.paused && after.t === paused.t && after.n === paused.n &&
      after.samples === paused.samples, JSON.stringify({ paused, after }));
    await page.click('#pause');
    check('resume starts them again',
      await waitFor(page, (t) => window.kinlumeView.lastPlotTime > t, paused.t, 'plots after resume'));
    check('no script errors', errors.length === 0, errors.join(' | '));

    // The viewer goes away and comes back on the same address: the page says so, then reconnects.
    const exited = new Promise((resolve) => viewer.child.on('exit', resolve));
    viewer.child.kill('SIGTERM');
    await exited;
    check('the page says when the connection drops', await waitFor(page,
      () => !window.kinlumeView.connected && !document.getElementById('banner').hidden &&
        document.getElementById('banner').textContent.includes('connection'), null, 'the drop message'));
    viewer = await startViewer(new URL(url).port);
    const shown = await page.evaluate(() => window.kinlumeView.framesShown);
    check('the page reconnects and shows frames again', await waitFor(page,
      (n) => window.kinlumeView.connected && window.kinlumeView.framesShown > n + 30 &&
        document.getElementById('banner').hidden, shown, 'frames after reconnecting'));
  } finally {
    viewer.child.kill('SIGTERM');
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
  }
  return 'ran';
}

const outcome = await main().catch((e) => { console.log(`FAIL ${e.stack || e}`); failed++; return 'ran'; });
if (outcome === 'skip') {
  console.log('view: 0 passed, 0 failed');
  process.exit(0);
}
console.log(`view: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
