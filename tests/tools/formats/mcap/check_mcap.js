// Reads a kinlume-stream MCAP recording with the MCAP project's own reader
// (@mcap/core) and checks it as Foxglove would see it.
//
// usage: node check_mcap.js indexed FILE none|zstd
//          the indexed reader: header, schemas, channels, statistics, chunk
//          indexes, metadata and attachments, every message with its CRCs
//        node check_mcap.js stream FILE
//          the streaming reader, for a file whose writer was killed: every
//          record up to the last whole one
// Prints one line per frame, {"frame":N,"transforms":[[child,x,y,z,qx,qy,qz,qw],...]},
// for the caller to compare with the simulator's scene, then a closing line
// "ok: ...". Anything wrong: a line "error: ..." on stderr and exit code 1.
//
// The scene must stand upright in Foxglove's Z-up world: every transform
// composed from "world" puts the simulator's bodies above the floor (+Z),
// and (indexed, with the model definitions) every bone of a skeleton points
// up, from its parent along the parent's rotated offset.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { McapIndexedReader, McapStreamReader } = require("@mcap/core");
const zstd = require("@foxglove/wasm-zstd");

// The field names of every output, one per quantity.
const VOCABULARY = JSON.parse(fs.readFileSync(path.join(__dirname, "..", "..", "vocabulary.json"), "utf8"));

const TOPICS = {
  "/kinlume/transforms": "foxglove.FrameTransforms",
  "/kinlume/scene": "foxglove.SceneUpdate",
  "/kinlume/frame": "kinlume.Frame",
};

function fail(text) {
  process.stderr.write(`error: ${text}\n`);
  process.exit(1);
}

function expect(condition, text) {
  if (!condition) fail(text);
}

const decompressHandlers = {
  zstd: (buffer, size) => zstd.decompress(buffer, Number(size)),
};

const decoder = new TextDecoder();

// Rotations and poses as Foxglove composes them.
function rotate(q, v) {
  const [x, y, z, w] = q;
  const t = [2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])];
  return [v[0] + w * t[0] + (y * t[2] - z * t[1]), v[1] + w * t[1] + (z * t[0] - x * t[2]), v[2] + w * t[2] + (x * t[1] - y * t[0])];
}
function multiply(a, b) {
  return [a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]];
}

// Every frame of a transforms message composed from "world": name -> {p, q}.
function fromWorld(transforms) {
  const local = new Map(transforms.map((t) => [t.child_frame_id, t]));
  const composed = new Map();
  const pose = (name, depth) => {
    if (name === "world") return { p: [0, 0, 0], q: [0, 0, 0, 1] };
    if (composed.has(name)) return composed.get(name);
    const t = local.get(name);
    expect(t !== undefined && depth < 64, `the frame ${name} does not lead to world`);
    const parent = pose(t.parent_frame_id, depth + 1);
    const p = rotate(parent.q, [t.translation.x, t.translation.y, t.translation.z]).map((v, k) => v + parent.p[k]);
    const result = { p, q: multiply(parent.q, [t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w]) };
    composed.set(name, result);
    return result;
  };
  for (const name of local.keys()) pose(name, 0);
  return composed;
}

// The object has exactly the keys of `kind` in the vocabulary, in their
// order, and so has each object it holds, of the kind "nested" names.
function expectKeys(where, object, kind) {
  const keys = Object.keys(object);
  const want = VOCABULARY[kind];
  expect(JSON.stringify(keys) === JSON.stringify(want), `${where}: keys ${JSON.stringify(keys)}, not the vocabulary's ${kind} ${JSON.stringify(want)}`);
  for (const [key, child] of Object.entries(VOCABULARY.nested[kind] ?? {})) {
    const value = object[key];
    for (const item of Array.isArray(value) ? value : [value]) expectKeys(`${where}.${key}`, item, child);
  }
}

// The per-frame checks shared by both readers; returns the frame numbers seen per topic.
class Frames {
  constructor() {
    this.byTopic = new Map(Object.keys(TOPICS).map((t) => [t, []]));
    this.lines = [];
    this.poses = new Map();  // frame -> the transforms composed from world
  }

  add(topic, message) {
    expect(this.byTopic.has(topic), `a message on an unexpected topic ${topic}`);
    expect(message.logTime === message.publishTime, `log time ${message.logTime} != publish time ${message.publishTime}`);
    expect(message.logTime > 1_000_000_000_000_000_000n, `log time ${message.logTime} is not a real-time clock in ns`);
    const body = JSON.parse(decoder.decode(message.data));
    const frame = message.sequence;
    this.byTopic.get(topic).push(frame);
    if (topic === "/kinlume/frame") {
      expect(body.frame_number === frame, `sequence ${frame} != frame_number ${body.frame_number}`);
      expect(Array.isArray(body.rigid_bodies) && Array.isArray(body.skeletons), "a frame without rigid_bodies or skeletons");
      expectKeys(`frame ${frame}`, body, "frame");
      // The library reports every frame's arrival: it is the message time,
      // exactly, from arrival_utc (arrival_utc_ns, above 2^53, is rounded by
      // JavaScript's JSON.parse).
      const arrival = BigInt(body.arrival_utc.sec) * 1_000_000_000n + BigInt(body.arrival_utc.nsec);
      expect(arrival === message.logTime, `arrival_utc ${arrival} != log time ${message.logTime}`);
      expect(Math.abs(body.arrival_utc_ns - Number(message.logTime)) <= 1024, `arrival_utc_ns ${body.arrival_utc_ns} != log time ${message.logTime}`);
      expect(Number.isInteger(body.arrival_monotonic_ns) && body.arrival_monotonic_ns > 0, `arrival_monotonic_ns ${body.arrival_monotonic_ns}`);
      expect(body.axes === "z_up_right_handed", `frame ${frame} in the axes ${body.axes}`);
    } else if (topic === "/kinlume/scene") {
      expect(Array.isArray(body.entities) && body.entities.length > 0, "a scene update without entities");
      expect(body.entities.every((e) => e.frame_id === "world"), "a scene entity outside the world frame");
      expect(body.entities.every((e) => e.metadata.some((m) => m.key === "axes" && m.value === "z_up_right_handed")),
             "a scene entity that does not say its axes are Z-up");
      // Markers above the floor: the simulator's are all higher than zero.
      for (const sphere of body.entities[0].spheres) expect(sphere.pose.position.z > 0, `a marker below the floor at z ${sphere.pose.position.z}`);
    } else {
      const stamp = BigInt(body.transforms[0].timestamp.sec) * 1_000_000_000n + BigInt(body.transforms[0].timestamp.nsec);
      expect(stamp === message.logTime, `transform time ${stamp} != log time ${message.logTime}`);
      const transforms = body.transforms.map((t) => {
        expect(t.parent_frame_id === "world", `a transform from ${t.parent_frame_id}`);
        return [t.child_frame_id, t.translation.x, t.translation.y, t.translation.z, t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w];
      });
      const world = fromWorld(body.transforms);
      for (const [name, pose] of world) expect(pose.p[2] > 0.5, `frame ${frame}: ${name} at height ${pose.p[2]}, not along +Z`);
      this.poses.set(frame, world);
      this.lines.push(JSON.stringify({ frame, transforms }));
    }
  }

  // Every topic has the same frames, each once.
  check() {
    const frames = this.byTopic.get("/kinlume/transforms");
    for (const [topic, list] of this.byTopic) {
      expect(list.length === frames.length, `${topic}: ${list.length} messages, /kinlume/transforms: ${frames.length}`);
      expect(new Set(list).size === list.length, `${topic}: a frame recorded twice`);
    }
    return frames.length;
  }
}

// Every segment whose parent is in the frame sits at its parent's pose plus
// the offset the definitions give (in the file's axes) turned by the
// parent's rotation, and that bone points up. Returns the bones checked.
function checkBones(models, poses) {
  let bones = 0;
  for (const skeleton of models.filter((m) => m.kind === "skeleton")) {
    const byId = new Map(skeleton.segments.map((s) => [s.id, s]));
    for (const [frame, world] of poses) {
      for (const segment of skeleton.segments) {
        const parent = byId.get(segment.parent_id);
        if (!parent || !world.has(segment.name) || !world.has(parent.name)) continue;
        const from = world.get(parent.name);
        const to = world.get(segment.name);
        const bone = to.p.map((v, k) => v - from.p[k]);
        const offset = rotate(from.q, segment.offset_m);
        expect(bone.every((v, k) => Math.abs(v - offset[k]) < 1e-5),
               `frame ${frame}: ${segment.name} is at ${bone} from ${parent.name}, its offset turned is ${offset}`);
        const length = Math.hypot(...bone);
        expect(length > 0 && bone[2] > 0.5 * length, `frame ${frame}: the bone to ${segment.name} points ${bone}, not up`);
        ++bones;
      }
    }
  }
  expect(bones > 0, "no bone to check");
  return bones;
}

async function indexed(path, compression) {
  const handle = await fs.promises.open(path, "r");
  const readable = {
    size: async () => BigInt((await handle.stat()).size),
    read: async (offset, size) => {
      const buffer = new Uint8Array(Number(size));
      const { bytesRead } = await handle.read(buffer, 0, Number(size), Number(offset));
      expect(bytesRead === Number(size), `short read at ${offset}`);
      return buffer;
    },
  };
  const reader = await McapIndexedReader.Initialize({ readable, decompressHandlers });
  expect(reader.header.profile === "", `profile "${reader.header.profile}"`);
  expect(/^kinlume 2\.5\.\d+$/.test(reader.header.library), `library "${reader.header.library}"`);

  expect(reader.schemasById.size === 3, `${reader.schemasById.size} schemas`);
  for (const schema of reader.schemasById.values()) {
    expect(schema.encoding === "jsonschema", `schema ${schema.name} encoded as ${schema.encoding}`);
    const body = JSON.parse(decoder.decode(schema.data));
    expect(body.title === schema.name, `schema ${schema.name} has the title ${body.title}`);
  }
  expect(reader.channelsById.size === 3, `${reader.channelsById.size} channels`);
  const topicOf = new Map();
  for (const channel of reader.channelsById.values()) {
    const wanted = TOPICS[channel.topic];
    expect(wanted !== undefined, `unexpected channel ${channel.topic}`);
    expect(channel.messageEncoding === "json", `${channel.topic} encoded as ${channel.messageEncoding}`);
    expect(reader.schemasById.get(channel.schemaId)?.name === wanted, `${channel.topic} has schema ${channel.schemaId}`);
    topicOf.set(channel.id, channel.topic);
  }

  const stats = reader.statistics;
  expect(stats !== undefined, "no statistics");
  expect(stats.schemaCount === 3 && stats.channelCount === 3, `statistics: ${stats.schemaCount} schemas, ${stats.channelCount} channels`);
  expect(stats.chunkCount === reader.chunkIndexes.length, `statistics: ${stats.chunkCount} chunks, ${reader.chunkIndexes.length} chunk indexes`);
  expect(reader.chunkIndexes.length > 0, "no chunk indexes");
  let previousEnd = -1n;
  let indexed = 0n;
  for (const chunk of reader.chunkIndexes) {
    expect(chunk.compression === (compression === "none" ? "" : compression), `a chunk compressed as "${chunk.compression}"`);
    expect(chunk.messageStartTime <= chunk.messageEndTime, "a chunk that ends before it starts");
    expect(chunk.chunkStartOffset > previousEnd, "chunks out of order");
    previousEnd = chunk.chunkStartOffset;
    expect(chunk.messageIndexOffsets.size === 3, `a chunk indexing ${chunk.messageIndexOffsets.size} channels`);
    indexed += chunk.uncompressedSize;
  }
  expect(stats.messageStartTime === reader.chunkIndexes[0].messageStartTime, "statistics start time differs from the first chunk's");

  const frames = new Frames();
  let count = 0n;
  for await (const message of reader.readMessages({ validateCrcs: true })) {
    frames.add(topicOf.get(message.channelId), message);
    ++count;
  }
  expect(count === stats.messageCount, `read ${count} messages, statistics say ${stats.messageCount}`);
  for (const [id, n] of stats.channelMessageCounts) {
    expect(BigInt(frames.byTopic.get(topicOf.get(id)).length) === n, `channel ${id}: statistics say ${n}`);
  }
  const total = frames.check();

  let server;
  for await (const metadata of reader.readMetadata({ name: "kinlume.server" })) server = metadata;
  expect(server && server.metadata.get("application") === "kinlume-sim", "no kinlume.server metadata from kinlume-sim");
  expect(/^\d+\.\d+\.\d+\.\d+$/.test(server.metadata.get("protocol_version")), `protocol version ${server.metadata.get("protocol_version")}`);
  let models;
  for await (const attachment of reader.readAttachments({ name: "kinlume.models.json", validateCrcs: true })) models = attachment;
  expect(models && models.mediaType === "application/json", "no kinlume.models.json attachment");
  const list = JSON.parse(decoder.decode(models.data));
  expect(list.some((m) => m.kind === "rigid_body" && m.name === "RigidBody1"), "RigidBody1 is not among the models");
  let axes;
  for await (const metadata of reader.readMetadata({ name: "kinlume.axes" })) axes = metadata;
  expect(axes && axes.metadata.get("axes") === "z_up_right_handed" && axes.metadata.get("server_axes") === "y_up_right_handed",
         `kinlume.axes ${axes && JSON.stringify([...axes.metadata])}`);
  const bones = checkBones(list, frames.poses);

  for (const line of frames.lines) process.stdout.write(line + "\n");
  process.stdout.write(`ok: ${total} frames, ${count} messages in ${reader.chunkIndexes.length} chunks, ${bones} bones upright\n`);
  await handle.close();
}

function stream(path) {
  const reader = new McapStreamReader({ decompressHandlers, validateCrcs: true });
  reader.append(fs.readFileSync(path));
  const frames = new Frames();
  const topicOf = new Map();
  let chunks = 0;
  let header;
  for (let record; (record = reader.nextRecord()) !== undefined; ) {
    if (record.type === "Header") header = record;
    else if (record.type === "Channel") topicOf.set(record.id, record.topic);
    else if (record.type === "Message") frames.add(topicOf.get(record.channelId), record);
    else if (record.type === "MessageIndex") ++chunks;  // the reader hands out a chunk's messages, then its indexes
  }
  expect(header !== undefined, "no header");
  const total = frames.check();
  expect(total > 0, "no complete chunk");
  for (const line of frames.lines) process.stdout.write(line + "\n");
  process.stdout.write(`ok: ${total} frames, done ${reader.done()}, ${reader.bytesRemaining()} bytes after the last whole record\n`);
}

async function main() {
  await zstd.isLoaded;
  const [mode, path, compression] = process.argv.slice(2);
  if (mode === "indexed") await indexed(path, compression ?? "none");
  else if (mode === "stream") stream(path);
  else fail("usage: check_mcap.js indexed FILE none|zstd | stream FILE");
}

main().catch((e) => fail(e && e.message ? e.message : String(e)));
