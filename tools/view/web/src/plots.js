// Live plots of the stream's health over the last 30 s: frames per second,
// latency, the interval between frames (mean and largest per message) and
// missed frames per second. Every plot has a value axis with its unit and
// the time axis, in seconds since the viewer started; a time without frames
// is a gap in the lines, not a ramp across it.
import uPlot from '/vendor/uPlot.esm.js';

const WINDOW_S = 30;
const RATE_SPAN_S = 0.5;
// A page gets up to 60 frame messages a second; a longer pause is a gap.
const GAP_S = 0.5;
const AXIS = '#9aa5b1';
const GRID = '#2c323b';

// Each chart: its key, title, unit (on the value axis) and series. Series
// are drawn in order, so the one to keep in sight comes last.
const CHARTS = [
  { key: 'fps', title: 'Frames per second', unit: '/s', series: [{ label: 'frames', stroke: '#4fc3f7' }] },
  { key: 'latency', title: 'Latency reported by the server', unit: 'ms', series: [{ label: 'latency', stroke: '#ba68c8' }] },
  { key: 'interval', title: 'Interval between frames', unit: 'ms',
    series: [{ label: 'largest', stroke: '#ffb74d', width: 1 }, { label: 'mean', stroke: '#81c784', width: 2 }] },
  { key: 'missed', title: 'Missed frames per second', unit: '/s', series: [{ label: 'missed', stroke: '#e57373' }] },
];

// Tick texts with the unit; few digits, as the values are small. The last
// texts drawn are kept for the browser test (uPlot draws them on a canvas).
function ticks(unit, drawn) {
  return (u, values) => {
    const texts = values.map((v) => (v == null ? '' : `${+v.toFixed(2)} ${unit}`));
    drawn.y = texts;
    return texts;
  };
}

export class Plots {
  constructor(container) {
    this.time = [];
    this.values = Object.fromEntries(CHARTS.map((c) => [c.key, c.series.map(() => [])]));
    this.charts = new Map();
    this.drawn = new Map();
    this.history = [];
    this.samples = 0;
    this.gaps = 0;
    const width = Math.max(container.clientWidth, 300);
    for (const c of CHARTS) {
      const div = document.createElement('div');
      div.className = 'plot';
      div.dataset.plot = c.key;
      container.appendChild(div);
      const drawn = { x: [], y: [] };
      this.drawn.set(c.key, drawn);
      const options = {
        title: c.title, width, height: 140,
        scales: { x: { time: false }, y: { range: (u, min, max) => [Math.min(0, min), max > 0 ? max * 1.15 : 1] } },
        axes: [
          { stroke: AXIS, grid: { stroke: GRID }, label: 'time since the viewer started (s)', labelSize: 16, size: 30,
            values: (u, values) => (drawn.x = values.map((v) => `${+v.toFixed(1)} s`)) },
          { stroke: AXIS, grid: { stroke: GRID }, size: 62, space: 22, values: ticks(c.unit, drawn) },
        ],
        series: [{ label: 'time (s)' },
          ...c.series.map((s) => ({ width: 1.5, ...s, spanGaps: false, points: { show: false },
            value: (u, v) => (v == null ? '\u2013' : `${v.toFixed(2)} ${c.unit}`) }))],
        legend: { show: c.series.length > 1, live: true },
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
    const last = h.length ? h[h.length - 1].receiveTime : null;
    if (last !== null && frame.receiveTime - last > GAP_S) {
      // Frames stopped: a null point breaks every line, and rates start over.
      this.push(last + GAP_S / 2, null);
      h.length = 0;
      this.gaps++;
    }
    h.push(frame);
    while (h.length > 2 && h[1].receiveTime <= frame.receiveTime - RATE_SPAN_S) h.shift();
    if (h.length < 2) return;
    const first = h[0];
    const span = frame.receiveTime - first.receiveTime;
    this.push(frame.receiveTime, {
      fps: [(frame.receivedTotal - first.receivedTotal) / span],
      latency: [frame.latency],
      interval: [frame.maxIntervalMs, frame.meanIntervalMs],
      missed: [Math.max(0, frame.missedTotal - first.missedTotal) / span],
    });
    this.samples++;
    const oldest = frame.receiveTime - WINDOW_S;
    let cut = 0;
    while (cut < this.time.length && this.time[cut] < oldest) cut++;
    if (cut > 0) {
      this.time.splice(0, cut);
      for (const series of Object.values(this.values)) for (const v of series) v.splice(0, cut);
    }
  }

  // One point of every series at time t; `sample` null for a gap.
  push(t, sample) {
    this.time.push(t);
    for (const [key, series] of Object.entries(this.values)) {
      series.forEach((v, i) => v.push(sample ? sample[key][i] : null));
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

  lastTime() {
    for (let i = this.time.length - 1; i >= 0; i--) if (this.values.fps[0][i] !== null) return this.time[i];
    return null;
  }

  // For the browser test: what each plot last drew on its axes and its series.
  describe() {
    const out = {};
    for (const [key, chart] of this.charts) {
      const drawn = this.drawn.get(key);
      out[key] = { yTicks: drawn.y.filter(Boolean), xTicks: drawn.x.filter(Boolean), xLabel: chart.axes[0].label,
        series: chart.series.slice(1).map((s) => s.label),
        nulls: this.values[key][0].filter((v) => v === null).length };
    }
    return out;
  }
}
