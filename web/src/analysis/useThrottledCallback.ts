import { useEffect, useMemo, useRef } from "react";
import { createThrottle, systemClock, type ThrottleClock } from "./throttle";

// `action` throttled to one run per `windowMs` (the latest call of a busy
// window runs when it ends). The action may change between renders; the
// pending call is dropped when the component goes.
export function useThrottledCallback<A extends unknown[]>(
  action: (...args: A) => void,
  windowMs: number,
  clock: ThrottleClock = systemClock,
): (...args: A) => void {
  const actionRef = useRef(action);
  useEffect(() => {
    actionRef.current = action;
  });
  const throttled = useMemo(
    () => createThrottle<A>((...args) => actionRef.current(...args), windowMs, clock),
    [windowMs, clock],
  );
  useEffect(() => () => throttled.cancel(), [throttled]);
  return throttled.call;
}
