// The 3D view: markers as points, rigid bodies as axis triads with their
// names, skeleton segments as bones from parent to child, a floor grid and
// orbit / pan / zoom, always upright: the frames' axes (whichever the viewer
// was asked for) are turned into the display's Y-up axes by the matrix the
// viewer sends. Names are set as text, never as markup. Names that
// would overlap are left out, nearest first, so thirty bodies stay readable;
// the body under the pointer (or named in the list under it) always shows.
import * as THREE from '/vendor/three.module.js';
import { OrbitControls } from '/vendor/addons/controls/OrbitControls.js';
import { CSS2DRenderer, CSS2DObject } from '/vendor/addons/renderers/CSS2DRenderer.js';

const LABELED_COLOUR = 0x4fc3f7;
const OTHER_COLOUR = 0xff7043;
const BONE_COLOUR = 0xd4e157;
const MAX_POINTS = 6000;
const LABEL_HEIGHT_PX = 16;
const HOVER_PX = 28;

function pointCloud(colour, size) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(MAX_POINTS * 3), 3));
  geometry.setDrawRange(0, 0);
  const points = new THREE.Points(geometry, new THREE.PointsMaterial({ color: colour, size, sizeAttenuation: true }));
  points.frustumCulled = false;
  return points;
}

export class SceneView {
  constructor(container) {
    this.container = container;
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(window.devicePixelRatio || 1);
    container.appendChild(this.renderer.domElement);
    this.labels = new CSS2DRenderer();
    this.labels.domElement.style.position = 'absolute';
    this.labels.domElement.style.top = '0';
    this.labels.domElement.style.pointerEvents = 'none';
    container.appendChild(this.labels.domElement);

    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x15181d);
    this.camera = new THREE.PerspectiveCamera(50, 1, 0.01, 500);
    this.camera.position.set(2.6, 2.2, 3.2);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.controls.target.set(0, 0.6, 0);
    this.controls.update();
    this.scene.add(new THREE.GridHelper(10, 20, 0x55606c, 0x30363f));
    // Everything in the frames' coordinates lives in the room: its matrix
    // takes them to the display's axes. The axes drawn at the origin are the
    // frames' own.
    this.room = new THREE.Group();
    this.room.matrixAutoUpdate = false;
    this.scene.add(this.room);
    this.room.add(new THREE.AxesHelper(0.3));

    this.labeled = pointCloud(LABELED_COLOUR, 0.05);
    this.other = pointCloud(OTHER_COLOUR, 0.06);
    this.room.add(this.labeled, this.other);
    const boneGeometry = new THREE.BufferGeometry();
    boneGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(MAX_POINTS * 6), 3));
    boneGeometry.setDrawRange(0, 0);
    this.bones = new THREE.LineSegments(boneGeometry, new THREE.LineBasicMaterial({ color: BONE_COLOUR }));
    this.bones.frustumCulled = false;
    this.room.add(this.bones);

    this.bodies = new Map();       // rigid-body ID -> { group, label }
    this.names = new Map();        // rigid-body ID -> name from the model definitions
    this.segmentParents = new Map(); // segment ID -> { parent, offset }
    this.hidden = new Set();       // 'rb:<id>', 'sk:<id>', 'labeled', 'other'
    this.boneCount = 0;
    this.pointer = null;           // {x, y} in the container, while the pointer is over it
    this.highlighted = null;       // a rigid-body ID named in the model list under the pointer
    this.labelsShown = 0;
    const canvas = this.renderer.domElement;
    canvas.addEventListener('pointermove', (e) => {
      const r = canvas.getBoundingClientRect();
      this.pointer = { x: e.clientX - r.left, y: e.clientY - r.top };
    });
    canvas.addEventListener('pointerleave', () => { this.pointer = null; });

    new ResizeObserver(() => this.resize()).observe(container);
    this.resize();
    const loop = () => { this.render(); requestAnimationFrame(loop); };
    requestAnimationFrame(loop);
  }

  resize() {
    const w = Math.max(this.container.clientWidth, 1);
    const h = Math.max(this.container.clientHeight, 1);
    this.renderer.setSize(w, h);
    this.labels.setSize(w, h);
    this.camera.aspect = w / h;
    this.camera.updateProjectionMatrix();
  }

  render() {
    this.controls.update();
    this.declutter();
    this.renderer.render(this.scene, this.camera);
    this.labels.render(this.scene, this.camera);
  }

  highlight(id) { this.highlighted = id; }

  // How high each rigid body is shown: its height on the display (its Y).
  heights() {
    const v = new THREE.Vector3();
    this.scene.updateMatrixWorld();
    return [...this.bodies.values()].map((body) => body.group.getWorldPosition(v).y);
  }

  // `m`: nine numbers, row-major, from the frames' axes to the display's.
  setAxes(m) {
    if (!Array.isArray(m) || m.length !== 9) return;
    this.room.matrix.set(m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1);
    this.room.matrixWorldNeedsUpdate = true;
  }

  // Shows the names that fit without overlapping: the hovered or
  // highlighted body first, then the others nearest the camera first.
  declutter() {
    const w = this.container.clientWidth;
    const h = this.container.clientHeight;
    const candidates = [];
    const v = new THREE.Vector3();
    for (const [id, body] of this.bodies) {
      if (!body.group.visible) { body.label.visible = false; continue; }
      body.label.getWorldPosition(v);
      const depth = v.distanceTo(this.camera.position);
      v.project(this.camera);
      const x = (v.x + 1) / 2 * w;
      const y = (1 - v.y) / 2 * h;
      const width = body.width || (body.width = Math.max(body.label.element.textContent.length * 6.5, 20));
      let priority = depth;
      if (id === this.highlighted) priority = -2;
      else if (this.pointer && Math.hypot(this.pointer.x - x, this.pointer.y - y) < HOVER_PX) priority = -1;
      candidates.push({ body, x, y, width, priority, inView: v.z < 1 });
    }
    candidates.sort((a, b) => a.priority - b.priority);
    const placed = [];
    for (const c of candidates) {
      const overlaps = placed.some((p) => Math.abs(p.x - c.x) * 2 < p.width + c.width && Math.abs(p.y - c.y) < LABEL_HEIGHT_PX);
      c.body.label.visible = c.inView && !overlaps;
      c.body.label.element.classList.toggle('hovered', c.priority < 0);
      if (c.body.label.visible) placed.push(c);
    }
    this.labelsShown = placed.length;
  }

  setModels(models) {
    this.names.clear();
    this.segmentParents.clear();
    for (const m of models) {
      if (m.kind === 'rigidbody') this.names.set(m.id, m.name);
      if (m.kind === 'skeleton') {
        for (const s of m.segments) this.segmentParents.set(s.id, { parent: s.parent, offset: s.offset });
      }
    }
    for (const [id, body] of this.bodies) {
      body.label.element.textContent = this.names.get(id) || `rigid body ${id}`;
      body.width = 0;
    }
  }

  setVisible(key, visible) {
    if (visible) this.hidden.delete(key); else this.hidden.add(key);
  }

  body(id) {
    let body = this.bodies.get(id);
    if (!body) {
      const group = new THREE.Group();
      group.add(new THREE.AxesHelper(0.25));
      const element = document.createElement('div');
      element.className = 'label';
      element.textContent = this.names.get(id) || `rigid body ${id}`;
      const label = new CSS2DObject(element);
      label.position.set(0, 0.06, 0);
      group.add(label);
      this.room.add(group);
      body = { group, label };
      this.bodies.set(id, body);
    }
    return body;
  }

  fillPoints(cloud, positions, visible) {
    const n = visible ? Math.min(positions.length / 3, MAX_POINTS) : 0;
    const attribute = cloud.geometry.getAttribute('position');
    attribute.array.set(positions.subarray(0, n * 3));
    attribute.needsUpdate = true;
    cloud.geometry.setDrawRange(0, n);
  }

  // Returns the number of bones drawn.
  update(frame) {
    const seen = new Set();
    for (const b of frame.rigidBodies) {
      const body = this.body(b.id);
      seen.add(b.id);
      body.group.visible = !this.hidden.has(`rb:${b.id}`);
      body.group.position.set(b.x, b.y, b.z);
      const q = new THREE.Quaternion(b.qx, b.qy, b.qz, b.qw);
      if (q.lengthSq() > 0) body.group.quaternion.copy(q.normalize());
    }
    for (const [id, body] of this.bodies) {
      if (!seen.has(id)) {
        this.room.remove(body.group);
        body.label.element.remove();
        this.bodies.delete(id);
      }
    }
    this.fillPoints(this.labeled, frame.labeled.positions, !this.hidden.has('labeled'));
    this.fillPoints(this.other, frame.other, !this.hidden.has('other'));

    const lines = this.bones.geometry.getAttribute('position').array;
    let bones = 0;
    let drawn = 0;
    for (const skeleton of frame.skeletons) {
      const positions = new Map(skeleton.segments.map((s) => [s.id, s]));
      const visible = !this.hidden.has(`sk:${skeleton.id}`);
      for (const s of skeleton.segments) {
        const def = this.segmentParents.get(s.id);
        if (!def) continue;
        const parent = positions.get(def.parent);
        if (!parent) continue;
        bones++;
        if (!visible || drawn >= MAX_POINTS) continue;
        lines.set([parent.x, parent.y, parent.z, s.x, s.y, s.z], drawn * 6);
        drawn++;
      }
    }
    this.bones.geometry.getAttribute('position').needsUpdate = true;
    this.bones.geometry.setDrawRange(0, drawn * 2);
    this.boneCount = bones;
    return bones;
  }
}
