// The page in a real browser: Debian's chromium, headless, driven by
// playwright-core (which never downloads a browser). Starts
// `kinlume-view --simulate`, checks that the page reports the simulator's
// rigid bodies, markers and bones, that the plots advance with units on
// their axes and break at a gap, that the pause button stops them, that
// thirty bodies keep readable names and a folded model list, and saves a
// screenshot.
//
// node browser_test.mjs  with KINLUME_VIEW_BINARY, KINLUME_VIEW_WEB (the
// folder holding node_modules), KINLUME_VIEW_SCREENSHOT, and optionally
// CHROMIUM (else chromium on PATH).
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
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

function startViewer(port = 0, bodies = SCENE.rigidBodies, extra = []) {
  const child = spawn(binary, [...extra, '--simulate', '--listen', `127.0.0.1:${port}`, '--seconds', '120',
    '--rigid-bodies', String(bodies), '--labeled-markers', String(SCENE.labeled),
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

// A page of another site on another loopback address, which tries to read
// the viewer's stream as any page the user has open could.
function startOtherSite(viewerPort) {
  const html = `<!doctype html><title>elsewhere</title><script>
    window.result = 'pending';
    const ws = new WebSocket('ws://127.0.0.1:${viewerPort}/ws');
    ws.onmessage = () => { window.result = 'read the stream'; };
    ws.onerror = () => { if (window.result === 'pending') window.result = 'refused'; };
  </script>`;
  const server = createServer((req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(html); });
  return new Promise((resolve) => server.listen(0, '127.0.0.2', () => resolve(server)));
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
    // The simulator's bodies fly about a metre high: upright on the display.
    const upright = (heights) => heights && heights.length > 0 && heights.every((h) => h > 0.6 && h < 1.4);
    check('the axes are named', (await page.textContent('#axes')) === 'y_up_right_handed', await page.textContent('#axes'));
    const heights = await page.evaluate(() => window.kinlumeView.bodyHeights());
    check('the scene stands upright', upright(heights), JSON.stringify(heights));

    const t0 = await page.evaluate(() => window.kinlumeView.lastPlotTime);
    check('the plots advance', await waitFor(page, (t) => window.kinlumeView.lastPlotTime > t + 1, t0, 'plots to advance'));

    const plots = await page.evaluate(() => window.kinlumeView.describePlots());
    const units = { fps: '/s', latency: 'ms', interval: 'ms', missed: '/s' };
    for (const [key, unit] of Object.entries(units)) {
      const p = plots && plots[key];
      check(`the ${key} plot has value ticks in ${unit} and a labelled time axis`,
        p && p.yTicks.length >= 2 && p.yTicks.every((t) => t.endsWith(` ${unit}`)) && p.xTicks.length >= 2 &&
          p.xTicks.every((t) => / s$/.test(t)) && /time/.test(p.xLabel), JSON.stringify(p));
    }
    check('the mean interval is drawn last, above the largest',
      plots && plots.interval.series[plots.interval.series.length - 1] === 'mean', JSON.stringify(plots && plots.interval.series));
    check('the view says how to move the camera', /orbit/.test(await page.textContent('#hint')) &&
      /zoom/.test(await page.textContent('#hint')));
    check('marker sets have a checkbox', (await page.locator('#models li:has-text("marker set") input[type=checkbox]').count()) >= 1);
    await page.click('#hide-all');
    const afterHide = await page.evaluate(() => ({
      checked: [...document.querySelectorAll('#models input[data-key]')].filter((b) => b.checked).length,
      labels: window.kinlumeView.labelsShown }));
    await page.waitForFunction(() => window.kinlumeView.labelsShown === 0, null, { timeout: 5000 }).catch(() => {});
    check('hide all clears every box and hides the names', afterHide.checked === 0 &&
      (await page.evaluate(() => window.kinlumeView.labelsShown)) === 0, JSON.stringify(afterHide));
    await page.click('#show-all');
    check('show all shows them again', await waitFor(page, () => window.kinlumeView.labelsShown > 0 &&
      [...document.querySelectorAll('#models input[data-key]')].every((b) => b.checked), null, 'show all'));

    // The viewer stands still for a moment: the plots show a gap, not a ramp across it.
    viewer.child.kill('SIGSTOP');
    await page.waitForTimeout(1200);
    viewer.child.kill('SIGCONT');
    check('a time without frames breaks the lines', await waitFor(page,
      () => { const p = window.kinlumeView.describePlots(); return p.fps.nulls > 0 && p.interval.nulls > 0; }, null, 'a gap'));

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

    // Another site's page cannot read the stream.
    const other = await startOtherSite(new URL(url).port);
    const elsewhere = await browser.newPage();
    await elsewhere.goto(`http://127.0.0.2:${other.address().port}/`);
    await elsewhere.waitForFunction(() => window.result !== 'pending', null, { timeout: 10000 }).catch(() => {});
    const outcome = await elsewhere.evaluate(() => window.result);
    check('a page of another site cannot open the stream', outcome === 'refused', outcome);
    await elsewhere.close();
    other.close();

    // The viewer goes away and comes back on the same address: the page says so, then reconnects.
    let exited = new Promise((resolve) => viewer.child.on('exit', resolve));
    viewer.child.kill('SIGTERM');
    await exited;
    check('the page says when the connection drops', await waitFor(page,
      () => !window.kinlumeView.connected && !document.getElementById('banner').hidden &&
        document.getElementById('banner').textContent.includes('connection'), null, 'the drop message'));
    // It comes back with Z-up coordinates: the page names them and still stands the scene upright.
    viewer = await startViewer(new URL(url).port, SCENE.rigidBodies, ['--axes', 'z_up_right_handed']);
    const shown = await page.evaluate(() => window.kinlumeView.framesShown);
    check('the page reconnects and shows frames again', await waitFor(page,
      (n) => window.kinlumeView.connected && window.kinlumeView.framesShown > n + 30 &&
        document.getElementById('banner').hidden, shown, 'frames after reconnecting'));
    check('Z-up axes are named', (await page.textContent('#axes')) === 'z_up_right_handed', await page.textContent('#axes'));
    const zUp = await page.evaluate(() => window.kinlumeView.bodyHeights());
    check('Z-up coordinates stand upright too', upright(zUp), JSON.stringify(zUp));

    // Thirty rigid bodies: names that would overlap are left out, the list folds, the plots stay in view.
    exited = new Promise((resolve) => viewer.child.on('exit', resolve));
    viewer.child.kill('SIGTERM');
    await exited;
    viewer = await startViewer(new URL(url).port, 30);
    check('thirty bodies arrive', await waitFor(page, () => window.kinlumeView.rigidBodies === 30 &&
      window.kinlumeView.labelsShown > 0, null, 'thirty bodies'));
    await page.waitForTimeout(300);
    const crowd = await page.evaluate(() => {
      const rects = [...document.querySelectorAll('.label')].filter((e) => e.style.display !== 'none')
        .map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
      let overlaps = 0;
      for (let i = 0; i < rects.length; i++) for (let j = i + 1; j < rects.length; j++) {
        const a = rects[i]; const b = rects[j];
        if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) overlaps++;
      }
      const plot = document.querySelector('.plot').getBoundingClientRect();
      return { shown: rects.length, overlaps, folded: !document.getElementById('models-box').open, plotTop: plot.top,
        height: window.innerHeight };
    });
    check('thirty names do not overlap', crowd.shown > 0 && crowd.overlaps === 0, JSON.stringify(crowd));
    check('the long model list is folded and the plots are in view', crowd.folded && crowd.plotTop < crowd.height,
      JSON.stringify(crowd));
    await page.click('#models-box summary');
    const entry = page.locator('#models li:has-text("rigid body 17")').first();
    await entry.hover();
    check('pointing at a body in the list shows its name', await waitFor(page,
      () => [...document.querySelectorAll('.label.hovered')].some((e) => e.style.display !== 'none'), null, 'the hovered name'));
    await page.click('#models-box summary');
    await page.mouse.move(5, 5);
    await page.screenshot({ path: screenshot });
    console.log(`screenshot: ${screenshot}`);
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
