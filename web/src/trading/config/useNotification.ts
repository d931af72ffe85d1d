import { useCallback, useEffect, useRef, useState } from "react";

export type NotificationType = "success" | "error";
export type Notification = { message: string; type: NotificationType };

export const NOTIFICATION_MS = 4000;

// The dialog's one message line. A message clears itself after four seconds;
// a later message replaces it, and the earlier timer still clears whatever
// is shown when it fires. A lasting message (the outcome of an unlock, which
// the user may read after typing the password) is not cleared by its own
// timer.
export function useNotification() {
  const [notification, setNotification] = useState<Notification | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const notify = useCallback((message: string, type: NotificationType) => {
    setNotification({ message, type });
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setNotification(null);
    }, NOTIFICATION_MS);
    timers.current.add(timer);
  }, []);

  const notifyLasting = useCallback((message: string, type: NotificationType) => {
    setNotification({ message, type });
  }, []);

  return { notification, notify, notifyLasting };
}
