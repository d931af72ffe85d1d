// A throttle with a trailing call: a call at least `windowMs` after the last
// run runs at once; an earlier call replaces whatever is pending and runs when
// the window ends, with its own arguments. `cancel` drops the pending call.
// The clock and the timer are injected so tests step them by hand.

export type ThrottleClock = {
  now: () => number;
  setTimer: (run: () => void, ms: number) => unknown;
  clearTimer: (handle: unknown) => void;
};

export const systemClock: ThrottleClock = {
  now: () => Date.now(),
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export type Throttled<A extends unknown[]> = {
  call: (...args: A) => void;
  cancel: () => void;
};

export function createThrottle<A extends unknown[]>(
  action: (...args: A) => void,
  windowMs: number,
  clock: ThrottleClock = systemClock,
): Throttled<A> {
  let lastRun: number | null = null;
  let timer: { handle: unknown } | null = null;
  let pending: A | null = null;

  const run = (args: A) => {
    lastRun = clock.now();
    action(...args);
  };

  const flush = () => {
    timer = null;
    const args = pending;
    pending = null;
    if (args) run(args);
  };

  return {
    call: (...args: A) => {
      const now = clock.now();
      if (timer === null && (lastRun === null || now - lastRun >= windowMs)) {
        run(args);
        return;
      }
      pending = args;
      if (timer === null) timer = { handle: clock.setTimer(flush, windowMs - (now - (lastRun ?? now))) };
    },
    cancel: () => {
      if (timer !== null) clock.clearTimer(timer.handle);
      timer = null;
      pending = null;
    },
  };
}
