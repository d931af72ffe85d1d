// The Live Charts panels' door to the token's native events: one bridge
// listener per event, however many panels follow it, and every panel handed
// the payloads of its mint once per animation frame, all panels from the same
// frame callback (so React draws them together, once); a hidden window draws
// no frames, and then they are handed over every 100 ms or so. A busy token
// trades hundreds of times a second; a panel drawn again for each of its
// events cost more than the frame has.
//
//   const stop = await tokenEvents.listen("transaction-update", mint, (payloads) => …);
//   stop();                         // the panel goes: its pending payloads are dropped
//
// A panel's payloads arrive in the order the agent sent them. The listen
// answers once the bridge acknowledged the event's listener, and rejects
// with the bridge's refusal (a later listen asks the bridge again).
import { frameOrTimeout } from "../components/frameOrTimeout";
import { listen as bridgeListen, type EventName, type UnlistenFn } from "../ipc";
import { isRecord, type TokenRecord } from "./tokenValues";

export type TokenEventBatch = (payloads: readonly TokenRecord[]) => void;

type Subscriber = { mint: string; handler: TokenEventBatch; queue: TokenRecord[] };

type Channel = {
  subscribers: Set<Subscriber>;
  ready: Promise<void>;
  stop: UnlistenFn | null;
};

export type FrameRequest = (run: () => void) => void;

const LOG = "[TokenEvents]";

export class TokenEventHub {
  private readonly channels = new Map<EventName, Channel>();
  private readonly waiting = new Set<Subscriber>();
  private frameAsked = false;

  constructor(
    private readonly listenToBridge: typeof bridgeListen,
    private readonly requestFrame: FrameRequest,
  ) {}

  listen(event: EventName, mint: string, handler: TokenEventBatch): Promise<UnlistenFn> {
    const channel = this.channels.get(event) ?? this.open(event);
    const subscriber: Subscriber = { mint, handler, queue: [] };
    channel.subscribers.add(subscriber);
    const leave = () => {
      this.waiting.delete(subscriber);
      if (!channel.subscribers.delete(subscriber) || channel.subscribers.size > 0) return;
      if (this.channels.get(event) === channel) this.channels.delete(event);
      channel.stop?.();
      channel.stop = null;
    };
    return channel.ready.then(
      () => leave,
      (refusal: unknown) => {
        leave();
        throw refusal;
      },
    );
  }

  /** Hands every panel its pending payloads now (the frame callback does it otherwise). */
  flush(): void {
    this.frameAsked = false;
    const due = [...this.waiting];
    this.waiting.clear();
    for (const subscriber of due) {
      const payloads = subscriber.queue;
      subscriber.queue = [];
      try {
        subscriber.handler(payloads);
      } catch (error) {
        console.error(`${LOG} a panel failed on its updates:`, error);
      }
    }
  }

  private open(event: EventName): Channel {
    const channel: Channel = { subscribers: new Set(), ready: Promise.resolve(), stop: null };
    this.channels.set(event, channel);
    channel.ready = this.listenToBridge(event, ({ payload }) => this.take(channel, payload)).then(
      (stop) => {
        // Every panel may have left while the bridge answered.
        if (channel.subscribers.size === 0) stop();
        else channel.stop = stop;
      },
      (refusal: unknown) => {
        if (this.channels.get(event) === channel) this.channels.delete(event);
        throw refusal;
      },
    );
    return channel;
  }

  private take(channel: Channel, payload: unknown): void {
    if (!isRecord(payload) || typeof payload.mint !== "string") return;
    for (const subscriber of channel.subscribers) {
      if (subscriber.mint !== payload.mint) continue;
      subscriber.queue.push(payload);
      this.waiting.add(subscriber);
    }
    if (this.waiting.size > 0 && !this.frameAsked) {
      this.frameAsked = true;
      this.requestFrame(() => this.flush());
    }
  }
}

export const tokenEvents = new TokenEventHub(bridgeListen, (run) => {
  frameOrTimeout(run);
});
