// Runs `callback` at the next animation frame, or after `fallbackMs` when no
// frame comes first: a hidden or minimised window draws no frames, and work
// batched per frame (live events of a busy token) must not pile up meanwhile.
// Answers a function that cancels the call.
export const FRAME_FALLBACK_MS = 100;

export function frameOrTimeout(callback: () => void, fallbackMs = FRAME_FALLBACK_MS): () => void {
  let done = false;
  const cancel = () => {
    done = true;
    if (frame !== null) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
  const run = () => {
    if (done) return;
    cancel();
    callback();
  };
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : null;
  const timer = setTimeout(run, fallbackMs);
  return cancel;
}
