import { useCallback, useEffect, useRef, useState } from "react";

export type MessageType = "success" | "error" | "warning" | "info";
export type Message = { type: MessageType; text: string };

export const MESSAGE_LIFETIME_MS = 5000;

// A message that clears itself 5000 ms after it is shown. The clearing
// empties whatever is shown by then: a later message does not extend the time
// of an earlier one. `keep` shows a message that starts no clearing of its own.
export function useTimedMessage(): [Message | null, (type: MessageType, text: string, keep?: "keep") => void] {
  const [message, setMessage] = useState<Message | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const show = useCallback((type: MessageType, text: string, keep?: "keep") => {
    setMessage({ type, text });
    if (keep) return;
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setMessage(null);
    }, MESSAGE_LIFETIME_MS);
    timers.current.add(timer);
  }, []);

  return [message, show];
}
