// A Foxglove WebSocket client built on @foxglove/ws-protocol, for the bridge's
// tests: connects to argv[2], subscribes to every advertised channel, and
// prints one JSON line per event (serverInfo, advertise, each message with its
// channel, timestamp and JSON text, a frame's also with its arrival as read
// here). After argv[3] frame messages it
// unsubscribes from the transforms, prints how many transforms still came in
// the second half of the next argv[3] frame messages, and exits.
import protocol from "@foxglove/ws-protocol";
import WebSocket from "ws";

const { FoxgloveClient } = protocol;

const [url, countText] = process.argv.slice(2);
const count = Number(countText ?? 20);
const print = (object) => process.stdout.write(JSON.stringify(object) + "\n");

const ws = new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]);
const client = new FoxgloveClient({ ws });
const topics = new Map(); // subscription id -> topic
const decoder = new TextDecoder();
let frames = 0;
let transformsSub = null;
let unsubscribedAt = null;
let lateTransforms = 0;

const timer = setTimeout(() => {
  print({ event: "timeout", frames });
  process.exit(2);
}, 60000);

client.on("error", (error) => {
  print({ event: "error", message: String(error?.message ?? error) });
  process.exit(3);
});
client.on("serverInfo", (info) => print({ event: "serverInfo", info }));
client.on("status", (status) => print({ event: "status", status }));
client.on("advertise", (channels) => {
  print({ event: "advertise", channels });
  for (const channel of channels) {
    const id = client.subscribe(channel.id);
    topics.set(id, channel.topic);
    if (channel.topic === "/kinlume/transforms") transformsSub = id;
  }
});
client.on("message", ({ subscriptionId, timestamp, data }) => {
  const topic = topics.get(subscriptionId);
  const text = decoder.decode(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  const payload = JSON.parse(text); // must be JSON; printed as received, so that 64-bit numbers stay exact
  if (unsubscribedAt === null) {
    const event = { event: "message", topic, timestamp: timestamp.toString(), payload: text };
    // The frame's arrival as a JavaScript reader gets it exactly: from
    // arrival_utc (seconds and nanoseconds), not arrival_utc_ns (above 2^53).
    if (topic === "/kinlume/frame" && payload.arrival_utc)
      event.arrivalUtc = (BigInt(payload.arrival_utc.sec) * 1000000000n + BigInt(payload.arrival_utc.nsec)).toString();
    print(event);
  } else if (topic === "/kinlume/transforms" && frames > unsubscribedAt + count / 2) {
    // Messages queued before the request arrived may still come; later ones must not.
    lateTransforms += 1;
  }
  if (topic !== "/kinlume/frame") return;
  frames += 1;
  if (frames === count) {
    client.unsubscribe(transformsSub);
    unsubscribedAt = frames;
  } else if (unsubscribedAt !== null && frames === 2 * count) {
    print({ event: "unsubscribed", lateTransforms });
    clearTimeout(timer);
    client.close();
    process.exit(0);
  }
});
