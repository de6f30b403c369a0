// The picture of the guide's "Coordinates" section: one frame of an MCAP
// recording drawn as Foxglove's 3D panel draws it with the display frame
// `world`, without the Foxglove app itself.
//
//   node scripts/foxglove_picture.mjs RUN.mcap OUT.png
//
// The recording is read with the MCAP project's reader (@mcap/core, from
// tests/tools/formats/mcap: npm ci there); the frame in the middle of the
// recording is drawn by three.js (from tools/view/web: npm ci there) in
// Debian's headless chromium, driven by playwright-core: Z up, a 10 m grid
// of 1 m cells in the XY plane of `world`, every transform of
// /kinlume/transforms composed from `world` as an axis triad (x red, y
// green, z blue), and /kinlume/scene's spheres and lines in their colours
// and sizes, as the messages give them. Nothing is moved or turned here:
// what the recording says is where things are.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = path.join(root, 'tools/view/web');
const mcapDir = path.join(root, 'tests/tools/formats/mcap');
const { chromium } = createRequire(path.join(web, 'package.json'))('playwright-core');
const { McapStreamReader } = createRequire(path.join(mcapDir, 'package.json'))('@mcap/core');

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error('usage: node scripts/foxglove_picture.mjs RUN.mcap OUT.png');
  process.exit(2);
}

// Every message of the two Foxglove topics, by frame number.
function readRecording(file) {
  const reader = new McapStreamReader({ validateCrcs: true });
  reader.append(readFileSync(file));
  const topics = new Map();
  const frames = new Map();
  const decoder = new TextDecoder();
  for (let record; (record = reader.nextRecord()) !== undefined; ) {
    if (record.type === 'Channel') topics.set(record.id, record.topic);
    if (record.type !== 'Message') continue;
    const topic = topics.get(record.channelId);
    if (topic !== '/kinlume/transforms' && topic !== '/kinlume/scene') continue;
    const entry = frames.get(record.sequence) ?? {};
    entry[topic === '/kinlume/transforms' ? 'transforms' : 'scene'] = JSON.parse(decoder.decode(record.data));
    frames.set(record.sequence, entry);
  }
  const complete = [...frames.entries()].filter(([, e]) => e.transforms && e.scene).sort((a, b) => a[0] - b[0]);
  if (complete.length === 0) throw new Error(`${file} holds no frame with both /kinlume/transforms and /kinlume/scene`);
  return complete[Math.floor(complete.length / 2)];
}

const PAGE = `<!doctype html>
<html><head><style>html,body{margin:0;background:#15151a;overflow:hidden}</style></head><body>
<script type="importmap">{"imports":{"three":"/three/three.module.js"}}</script>
<script type="module">
import * as THREE from 'three';
const data = await (await fetch('/frame.json')).json();
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(innerWidth, innerHeight);
renderer.setPixelRatio(1);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x15151a);
scene.add(new THREE.AmbientLight(0xffffff, 1.2));
const sun = new THREE.DirectionalLight(0xffffff, 1.5);
sun.position.set(3, 2, 6);
scene.add(sun);

// world: Z up, as in Foxglove. The grid lies in its XY plane.
const grid = new THREE.GridHelper(10, 10, 0x5b5b66, 0x3a3a44);
grid.rotation.x = Math.PI / 2;
scene.add(grid);

// Frames by name: a transform's pose composed with its parent's, from world.
const local = new Map();
for (const t of data.transforms.transforms) {
  const q = new THREE.Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w);
  const p = new THREE.Vector3(t.translation.x, t.translation.y, t.translation.z);
  local.set(t.child_frame_id, { parent: t.parent_frame_id, matrix: new THREE.Matrix4().compose(p, q, new THREE.Vector3(1, 1, 1)) });
}
function fromWorld(frame, depth = 0) {
  if (frame === 'world' || depth > 64) return new THREE.Matrix4();
  const entry = local.get(frame);
  if (!entry) return null;
  const parent = fromWorld(entry.parent, depth + 1);
  return parent ? parent.clone().multiply(entry.matrix) : null;
}
function triad(matrix, length) {
  const group = new THREE.Group();
  const colors = [0xff3b30, 0x34c759, 0x0a84ff];
  const axes = [new THREE.Vector3(1, 0, 0), new THREE.Vector3(0, 1, 0), new THREE.Vector3(0, 0, 1)];
  axes.forEach((axis, k) => {
    const geometry = new THREE.BufferGeometry().setFromPoints([new THREE.Vector3(), axis.clone().multiplyScalar(length)]);
    group.add(new THREE.Line(geometry, new THREE.LineBasicMaterial({ color: colors[k] })));
  });
  group.applyMatrix4(matrix);
  return group;
}
const world = triad(new THREE.Matrix4(), 1.0);
scene.add(world);
for (const name of local.keys()) {
  const m = fromWorld(name);
  if (m) scene.add(triad(m, 0.15));
}
const color = (c) => new THREE.Color(c.r, c.g, c.b);
for (const entity of data.scene.entities) {
  const frame = fromWorld(entity.frame_id) ?? new THREE.Matrix4();
  for (const s of entity.spheres) {
    const mesh = new THREE.Mesh(new THREE.SphereGeometry(0.5, 16, 12), new THREE.MeshStandardMaterial({ color: color(s.color) }));
    mesh.position.set(s.pose.position.x, s.pose.position.y, s.pose.position.z);
    mesh.scale.set(s.size.x * 1.6, s.size.y * 1.6, s.size.z * 1.6);  // a little larger, to be seen at this distance
    mesh.applyMatrix4(frame);
    scene.add(mesh);
  }
  for (const line of entity.lines) {
    const points = line.points.map((p) => new THREE.Vector3(p.x, p.y, p.z));
    const geometry = new THREE.BufferGeometry().setFromPoints(points);
    const segments = new THREE.LineSegments(geometry, new THREE.LineBasicMaterial({ color: color(line.color) }));
    segments.applyMatrix4(frame);
    scene.add(segments);
  }
}

// Foxglove's default view of the 3D panel: perspective, 45 degrees of
// vertical field, looking down 60 degrees from the vertical at 45 degrees
// of azimuth, Z up, at the bodies' centre; nearer than Foxglove's default
// 20 m, so that a room-sized scene fills the picture.
const camera = new THREE.PerspectiveCamera(45, innerWidth / innerHeight, 0.05, 500);
camera.up.set(0, 0, 1);
const target = new THREE.Vector3();
let bodies = 0;
for (const name of local.keys()) {
  const m = fromWorld(name);
  if (!m) continue;
  target.add(new THREE.Vector3().setFromMatrixPosition(m));
  ++bodies;
}
if (bodies > 0) target.divideScalar(bodies);
const distance = 5.5;
const phi = (60 * Math.PI) / 180, theta = (45 * Math.PI) / 180;
camera.position.set(target.x + distance * Math.sin(phi) * Math.cos(theta), target.y + distance * Math.sin(phi) * Math.sin(theta),
                    target.z + distance * Math.cos(phi));
camera.lookAt(target);
renderer.render(scene, camera);
window.rendered = { bodies: local.size, entities: data.scene.entities.length };
</script></body></html>`;

async function main() {
  const [frameNumber, frame] = readRecording(input);
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    if (url.pathname === '/') {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(PAGE);
    } else if (url.pathname === '/frame.json') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify(frame));
    } else if (/^\/three\/[\w.]+\.js$/.test(url.pathname)) {
      response.writeHead(200, { 'Content-Type': 'text/javascript' });
      response.end(readFileSync(path.join(web, 'node_modules/three/build', path.basename(url.pathname))));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const chromiumPath = process.env.CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const profile = mkdtempSync(path.join(tmpdir(), 'kinlume-picture-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, viewport: { width: 1200, height: 800 },
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--use-angle=swiftshader',
           '--enable-unsafe-swiftshader'],
  });
  try {
    const page = browser.pages()[0] || (await browser.newPage());
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.rendered !== undefined || false, null, { timeout: 30000 }).catch(() => {});
    if (errors.length) throw new Error(errors.join('; '));
    const rendered = await page.evaluate(() => window.rendered);
    if (!rendered) throw new Error('the page did not render');
    await page.screenshot({ path: output });
    console.log(`frame ${frameNumber}: ${rendered.bodies} transforms, ${rendered.entities} scene entities drawn into ${output}`);
  } finally {
    await browser.close();
    rmSync(profile, { recursive: true, force: true });
    server.close();
  }
}

main().catch((e) => {
  console.error(`foxglove_picture: ${e.message ?? e}`);
  process.exit(1);
});
