import { createContext, createElement, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";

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

type TimedMessage = ReturnType<typeof useTimedMessage>;

const PageMessage = createContext<TimedMessage | null>(null);

// The Settings page's message, held above the page: the frame may take the
// page down for its initialisation screen right after an action (clearing all
// data resets the token cache), and the action's message is still shown, for
// the rest of its time, when the page comes back.
export function PageMessageProvider({ children }: { children: ReactNode }) {
  const value = useTimedMessage();
  return createElement(PageMessage.Provider, { value }, children);
}

// The provider's message where there is one, else one of the caller's own.
export function usePageMessage(): TimedMessage {
  const shared = useContext(PageMessage);
  const own = useTimedMessage();
  return shared ?? own;
}
