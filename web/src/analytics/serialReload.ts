// Runs a reload one at a time: a trigger while one runs only asks for one
// more run after it, so a burst of triggers leaves at most one more reload.
export type SerialReload = { trigger: () => void; stop: () => void };

export function serialReload(task: () => Promise<unknown>): SerialReload {
  let running = false;
  let again = false;
  let stopped = false;
  const run = async () => {
    running = true;
    try {
      await task();
    } catch {
      // A failed reload keeps what is shown; the next trigger tries again.
    }
    running = false;
    if (again && !stopped) {
      again = false;
      void run();
    }
  };
  return {
    trigger: () => {
      if (stopped) return;
      if (running) again = true;
      else void run();
    },
    stop: () => {
      stopped = true;
    },
  };
}
