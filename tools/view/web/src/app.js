// The page: one WebSocket to /ws; JSON messages carry the server
// description, the model definitions and the stream's state, binary ones
// the frames. Every server-supplied text goes into the page as text.
import { decodeFrame } from '/protocol.js';

const $ = (id) => document.getElementById(id);
const RECONNECT_MS = 1000;
const PLOT_EVERY_MS = 100;

// Read by the browser test; also handy from the console.
const state = window.kinlumeView = {
  connected: false, paused: false, webgl: false, stream: 'waiting',
  messages: 0, framesShown: 0, rigidBodies: 0, skeletons: 0, bones: 0, markers: 0, labeled: 0, other: 0,
  plotSamples: 0, lastPlotTime: null, models: 0, error: null,
};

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
  try {
    const { SceneView } = await import('/scene.js');
    scene = new SceneView($('scene'));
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
  $('pause').addEventListener('click', togglePause);
  setInterval(() => {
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

function toggle(key, label, checked) {
  const li = document.createElement('li');
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.checked = checked;
  box.addEventListener('change', () => scene && scene.setVisible(key, box.checked));
  const text = document.createElement('label');
  text.append(box, document.createTextNode(' ' + label.name));
  const kind = document.createElement('span');
  kind.className = 'kind';
  kind.textContent = label.kind;
  li.append(text, kind);
  return li;
}

function showModels(list) {
  models = Array.isArray(list) ? list : [];
  state.models = models.length;
  if (scene) scene.setModels(models);
  const ul = $('models');
  ul.replaceChildren();
  ul.append(toggle('labeled', { name: 'labeled markers', kind: 'markers' }, true));
  ul.append(toggle('other', { name: 'unidentified markers', kind: 'markers' }, true));
  for (const m of models) {
    if (m.kind === 'rigidbody') ul.append(toggle(`rb:${m.id}`, { name: m.name || `ID ${m.id}`, kind: `rigid body ${m.id}` }, true));
    else if (m.kind === 'skeleton') ul.append(toggle(`sk:${m.id}`, { name: m.name || `ID ${m.id}`, kind: `skeleton, ${m.segments.length} segments` }, true));
    else if (m.kind === 'markerset') {
      const li = document.createElement('li');
      li.textContent = `${m.name} `;
      const kind = document.createElement('span');
      kind.className = 'kind';
      kind.textContent = `marker set, ${m.markers.length} markers`;
      li.append(kind);
      ul.append(li);
    }
  }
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
