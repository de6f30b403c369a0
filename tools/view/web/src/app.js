// The page: one WebSocket to /ws; JSON messages carry the server
// description, the model definitions and the stream's state, binary ones
// the frames. Every server-supplied text goes into the page as text.
import { decodeFrame } from '/protocol.js';
import { builtWithoutScripts } from '/build.js';

const $ = (id) => document.getElementById(id);
const RECONNECT_MS = 1000;
const PLOT_EVERY_MS = 100;

// Read by the browser test; also handy from the console.
const state = window.kinlumeView = {
  connected: false, paused: false, webgl: false, stream: 'waiting',
  messages: 0, framesShown: 0, rigidBodies: 0, skeletons: 0, bones: 0, markers: 0, labeled: 0, other: 0,
  plotSamples: 0, lastPlotTime: null, models: 0, error: null, labelsShown: 0, axes: null,
};
// More models than this and the list starts folded, so the plots stay in view.
const FOLD_MODELS_OVER = 12;
let modelsFolded = false;   // folded by the page, not by the user

let scene = null;
let plots = null;
let models = [];
let lastFrame = null;

function setText(id, text) { $(id).textContent = text == null || text === '' ? '\u2013' : String(text); }

function banner(text) {
  $('banner').hidden = !text;
  $('banner').textContent = text || '';
}

async function start() {
  if (builtWithoutScripts) {
    // Without three.js and uPlot neither the scene nor the plots can start:
    // say so, rather than blame the browser's WebGL.
    $('no-scripts').hidden = false;
    state.error = 'built without three.js and uPlot';
  } else {
    try {
      const { SceneView } = await import('/scene.js');
      scene = new SceneView($('scene'));
      for (const key of hidden) scene.setVisible(key, false);
      state.webgl = true;
    } catch (e) {
      state.error = String(e);
      $('no-webgl').hidden = false;
    }
    try {
      const { Plots } = await import('/plots.js');
      plots = new Plots($('plots'));
    } catch (e) {
      state.error = String(e);
    }
  }
  $('pause').addEventListener('click', togglePause);
  $('show-all').addEventListener('click', () => setAll(true));
  $('hide-all').addEventListener('click', () => setAll(false));
  window.kinlumeView.describePlots = () => (plots ? plots.describe() : null);
  window.kinlumeView.bodyHeights = () => (scene ? scene.heights() : null);
  setInterval(() => {
    if (scene) state.labelsShown = scene.labelsShown;
    if (!plots || state.paused) return;
    plots.draw();
    state.plotSamples = plots.samples;
    state.lastPlotTime = plots.lastTime();
  }, PLOT_EVERY_MS);
  connect();
}

function togglePause() {
  state.paused = !state.paused;
  $('pause').textContent = state.paused ? 'Resume' : 'Pause';
  $('pause').classList.toggle('paused', state.paused);
  if (!state.paused && plots) plots.forget();
}

function showDescription(d) {
  if (!d) return;
  setText('server-name', d.name);
  setText('server-version', d.version);
  setText('server-protocol', d.protocol);
  setText('server-address', d.host ? `${d.address} (${d.host})` : d.address);
}

function showStream(s) {
  state.stream = s.state;
  setText('stream-state', s.state);
  banner(s.state === 'stopped' ? `The stream stopped: ${s.text}` : s.state === 'waiting' && s.text ? `Waiting: ${s.text}` : '');
}

// What is hidden survives a new model list; keys as in SceneView.setVisible.
const hidden = new Set();

function setVisible(key, visible) {
  if (visible) hidden.delete(key); else hidden.add(key);
  if (scene) scene.setVisible(key, visible);
  for (const box of document.querySelectorAll('#models input[data-key]')) {
    if (box.dataset.key === key) box.checked = visible;
  }
}

function setAll(visible) {
  for (const box of document.querySelectorAll('#models input[data-key]')) {
    if (!box.disabled) setVisible(box.dataset.key, visible);
  }
}

// A list entry with a checkbox; `key` null for an entry that has nothing of its own to hide.
function toggle(key, label, title = '') {
  const li = document.createElement('li');
  const box = document.createElement('input');
  box.type = 'checkbox';
  if (key) {
    box.dataset.key = key;
    box.checked = !hidden.has(key);
    box.addEventListener('change', () => setVisible(key, box.checked));
  } else {
    box.disabled = true;
    box.checked = true;
  }
  const text = document.createElement('label');
  const name = document.createElement('span');
  name.textContent = ' ' + label.name;
  text.append(box, name);
  const kind = document.createElement('span');
  kind.className = 'kind';
  kind.textContent = label.kind;
  li.append(text, kind);
  if (title) li.title = title;
  if (label.body !== undefined) {
    li.addEventListener('pointerenter', () => scene && scene.highlight(label.body));
    li.addEventListener('pointerleave', () => scene && scene.highlight(null));
  }
  return li;
}

function showModels(list) {
  models = Array.isArray(list) ? list : [];
  state.models = models.length;
  if (scene) scene.setModels(models);
  const ul = $('models');
  ul.replaceChildren();
  ul.append(toggle('labeled', { name: 'labeled markers', kind: 'markers' }));
  ul.append(toggle('other', { name: 'unidentified markers', kind: 'markers' }));
  // A rigid body's or skeleton's markers come as a marker set of its name:
  // that set's box shows and hides the model with it.
  const owners = new Map();
  for (const m of models) {
    if (m.kind === 'rigidbody') owners.set(m.name, `rb:${m.id}`);
    if (m.kind === 'skeleton') owners.set(m.name, `sk:${m.id}`);
  }
  for (const m of models) {
    if (m.kind === 'rigidbody') {
      ul.append(toggle(`rb:${m.id}`, { name: m.name || `ID ${m.id}`, kind: `rigid body ${m.id}`, body: m.id }));
    } else if (m.kind === 'skeleton') {
      ul.append(toggle(`sk:${m.id}`, { name: m.name || `ID ${m.id}`, kind: `skeleton, ${m.segments.length} segments` }));
    } else if (m.kind === 'markerset') {
      const owner = owners.get(m.name);
      const label = { name: m.name, kind: `marker set, ${m.markers.length} markers` };
      ul.append(owner ? toggle(owner, label, 'shows and hides the model of this name with its markers')
        : toggle(null, label, 'its markers are drawn with the labeled markers'));
    }
  }
  $('models-count').textContent = `(${models.length})`;
  // A long list folds once, so that the plots stay in view; the user may open it again.
  if (models.length > FOLD_MODELS_OVER && !modelsFolded) {
    $('models-box').open = false;
    modelsFolded = true;
  }
}

// The frames' axes: named in the panel, and turned upright in the scene.
function showAxes(axes) {
  if (!axes) return;
  setText('axes', axes.name);
  if (scene) scene.setAxes(axes.to_display);
  state.axes = axes.name;
}

function showFrame(frame) {
  if (plots) plots.add(frame);
  if (state.paused) return;
  lastFrame = frame;
  const bones = scene ? scene.update(frame) : 0;
  state.framesShown++;
  state.rigidBodies = frame.rigidBodies.length;
  state.skeletons = frame.skeletons.length;
  state.bones = bones;
  state.labeled = frame.labeled.ids.length;
  state.other = frame.other.length / 3;
  state.markers = state.labeled + state.other;
  setText('frame-number', frame.frame);
  setText('jitter', frame.medianIntervalMs > 0
    ? `${frame.jitterMs.toFixed(2)} ms (p99, median interval ${frame.medianIntervalMs.toFixed(2)} ms)` : '');
  setText('count-rigid-bodies', state.rigidBodies);
  setText('count-skeletons', state.skeletons);
  setText('count-bones', bones);
  setText('count-markers', state.markers);
  setText('count-labeled', state.labeled);
  setText('count-other', state.other);
}

function connect() {
  // Off loopback the server asks for the token the page was opened with.
  const token = new URLSearchParams(location.search).get('token');
  const query = token ? `?token=${encodeURIComponent(token)}` : '';
  const ws = new WebSocket(`${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/ws${query}`);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => { state.connected = true; banner(''); };
  ws.onmessage = (event) => {
    state.messages++;
    if (typeof event.data !== 'string') {
      const frame = decodeFrame(event.data);
      if (frame) showFrame(frame);
      return;
    }
    let m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m.type === 'hello') {
      showAxes(m.axes);
      showDescription(m.description);
      showModels(m.models);
      showStream(m.stream);
      if (plots) plots.clear();
    } else if (m.type === 'models') showModels(m.models);
    else if (m.type === 'description') showDescription(m.description);
    else if (m.type === 'stream') showStream(m);
  };
  ws.onclose = () => {
    if (state.connected) banner('Lost the connection to kinlume-view; reconnecting\u2026');
    else banner('Cannot reach kinlume-view; retrying\u2026');
    state.connected = false;
    setText('stream-state', 'disconnected');
    setTimeout(connect, RECONNECT_MS);
  };
}

start();
