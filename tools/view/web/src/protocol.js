// Decodes the binary frame messages of /ws (layout in docs/view-protocol.md).
export const HEADER_SIZE = 72;
const BODY_SIZE = 36;

function readBody(view, at) {
  return {
    id: view.getInt32(at, true),
    x: view.getFloat32(at + 4, true), y: view.getFloat32(at + 8, true), z: view.getFloat32(at + 12, true),
    qx: view.getFloat32(at + 16, true), qy: view.getFloat32(at + 20, true),
    qz: view.getFloat32(at + 24, true), qw: view.getFloat32(at + 28, true),
    meanError: view.getFloat32(at + 32, true),
  };
}

// Returns the frame, or null for a message that is not a whole frame.
export function decodeFrame(buffer) {
  const view = new DataView(buffer);
  if (buffer.byteLength < HEADER_SIZE) return null;
  const magic = String.fromCharCode(view.getUint8(0), view.getUint8(1), view.getUint8(2), view.getUint8(3));
  if (magic !== 'KLVF') return null;
  const f = {
    sequence: view.getUint32(4, true),
    frame: view.getInt32(8, true),
    latency: view.getFloat32(12, true),
    receiveTime: view.getFloat64(16, true),
    receivedTotal: view.getFloat64(24, true),
    missedTotal: view.getFloat64(32, true),
    meanIntervalMs: view.getFloat32(40, true),
    maxIntervalMs: view.getFloat32(44, true),
    medianIntervalMs: view.getFloat32(64, true),
    jitterMs: view.getFloat32(68, true),
    rigidBodies: [], skeletons: [], labeled: null, other: null,
  };
  const nBodies = view.getUint32(48, true);
  const nSkeletons = view.getUint32(52, true);
  const nLabeled = view.getUint32(56, true);
  const nOther = view.getUint32(60, true);
  let at = HEADER_SIZE;
  const need = (bytes) => { if (at + bytes > buffer.byteLength) throw new RangeError('short frame message'); };
  try {
    need(nBodies * BODY_SIZE);
    for (let i = 0; i < nBodies; i++, at += BODY_SIZE) f.rigidBodies.push(readBody(view, at));
    for (let s = 0; s < nSkeletons; s++) {
      need(8);
      const id = view.getInt32(at, true);
      const n = view.getUint32(at + 4, true);
      at += 8;
      need(n * BODY_SIZE);
      const segments = [];
      for (let j = 0; j < n; j++, at += BODY_SIZE) segments.push(readBody(view, at));
      f.skeletons.push({ id, segments });
    }
    need(nLabeled * 20);
    f.labeled = { ids: new Int32Array(nLabeled), positions: new Float32Array(nLabeled * 3) };
    for (let i = 0; i < nLabeled; i++, at += 20) {
      f.labeled.ids[i] = view.getInt32(at, true);
      for (let k = 0; k < 3; k++) f.labeled.positions[3 * i + k] = view.getFloat32(at + 4 + 4 * k, true);
    }
    need(nOther * 12);
    f.other = new Float32Array(nOther * 3);
    for (let i = 0; i < nOther * 3; i++, at += 4) f.other[i] = view.getFloat32(at, true);
  } catch (e) {
    return null;
  }
  return f;
}
