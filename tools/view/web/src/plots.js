// Live plots of the stream's health over the last 30 s: frames per second,
// latency, the interval between frames' arrivals (mean and largest per message) and
// missed frames per second.
import uPlot from '/vendor/uPlot.esm.js';

const WINDOW_S = 30;
const RATE_SPAN_S = 0.5;

const CHARTS = [
  { key: 'fps', title: 'Frames per second', series: [{ label: 'fps', stroke: '#4fc3f7' }] },
  { key: 'latency', title: 'Latency (from the server)', series: [{ label: 'latency', stroke: '#ba68c8' }] },
  { key: 'interval', title: 'Interval between frame arrivals (ms)',
    series: [{ label: 'mean', stroke: '#81c784' }, { label: 'largest', stroke: '#ffb74d' }] },
  { key: 'missed', title: 'Missed frames per second', series: [{ label: 'missed', stroke: '#e57373' }] },
];

export class Plots {
  constructor(container) {
    this.time = [];
    this.values = { fps: [[]], latency: [[]], interval: [[], []], missed: [[]] };
    this.charts = new Map();
    this.history = [];
    this.samples = 0;
    const width = Math.max(container.clientWidth, 300);
    for (const c of CHARTS) {
      const div = document.createElement('div');
      div.className = 'plot';
      container.appendChild(div);
      const options = {
        title: c.title, width, height: 95,
        scales: { x: { time: false } },
        axes: [{ stroke: '#9aa5b1', grid: { stroke: '#2c323b' } }, { stroke: '#9aa5b1', grid: { stroke: '#2c323b' }, size: 45 }],
        series: [{ label: 't (s)' }, ...c.series.map((s) => ({ ...s, width: 1.5, points: { show: false } }))],
        legend: { show: c.series.length > 1, live: false },
      };
      this.charts.set(c.key, new uPlot(options, [[], ...c.series.map(() => [])], div));
    }
  }

  // One frame message. Rates are taken over the last half second: a page
  // gets a frame message for every few frames, so one message alone is noisy.
  add(frame) {
    const h = this.history;
    if (h.length && (frame.receiveTime <= h[h.length - 1].receiveTime || frame.receivedTotal < h[h.length - 1].receivedTotal)) {
      h.length = 0;   // the viewer restarted
    }
    h.push(frame);
    while (h.length > 2 && h[1].receiveTime <= frame.receiveTime - RATE_SPAN_S) h.shift();
    if (h.length < 2) return;
    const first = h[0];
    const span = frame.receiveTime - first.receiveTime;
    this.time.push(frame.receiveTime);
    this.values.fps[0].push((frame.receivedTotal - first.receivedTotal) / span);
    this.values.latency[0].push(frame.latency);
    this.values.interval[0].push(frame.meanIntervalMs);
    this.values.interval[1].push(frame.maxIntervalMs);
    this.values.missed[0].push(Math.max(0, frame.missedTotal - first.missedTotal) / span);
    this.samples++;
    const oldest = frame.receiveTime - WINDOW_S;
    let cut = 0;
    while (cut < this.time.length && this.time[cut] < oldest) cut++;
    if (cut > 0) {
      this.time.splice(0, cut);
      for (const series of Object.values(this.values)) for (const v of series) v.splice(0, cut);
    }
  }

  // Restarts the rates after a pause.
  forget() { this.history.length = 0; }

  // Starts over: a new connection may be to a viewer started anew, whose clock begins at 0.
  clear() {
    this.history.length = 0;
    this.time.length = 0;
    for (const series of Object.values(this.values)) for (const v of series) v.length = 0;
  }

  draw() {
    for (const [key, chart] of this.charts) chart.setData([this.time, ...this.values[key]]);
  }

  lastTime() { return this.time.length ? this.time[this.time.length - 1] : null; }
}
