import { useCallback, useEffect, useState } from "react";

// Sections a navigation request may ask the frame to bring into view, by the
// test id their page gives them.
const SECTIONS: Record<string, string> = { wallet: "settings-wallet" };

// A page may draw its sections only after its own loads; the frame waits
// this long for the asked section to appear.
export const SECTION_WAIT_MS = 10_000;

export function isKnownSection(value: unknown): value is string {
  return typeof value === "string" && Object.hasOwn(SECTIONS, value);
}

// Brings the asked section into view as soon as it is on the page; returns
// the function that asks for one.
export function useSectionScroll(): (section: string) => void {
  const [wanted, setWanted] = useState<{ section: string } | null>(null);

  useEffect(() => {
    if (!wanted) return;
    const selector = `[data-testid="${SECTIONS[wanted.section]}"]`;
    const reveal = () => {
      const element = document.querySelector(selector);
      if (!element) return false;
      element.scrollIntoView?.({ behavior: "smooth", block: "start" });
      return true;
    };
    if (reveal()) return;
    const observer = new MutationObserver(() => {
      if (reveal()) stop();
    });
    const timer = setTimeout(() => stop(), SECTION_WAIT_MS);
    function stop() {
      observer.disconnect();
      clearTimeout(timer);
    }
    observer.observe(document.body, { childList: true, subtree: true });
    return stop;
  }, [wanted]);

  // A new object each time, so asking again for the same section scrolls again.
  return useCallback((section: string) => setWanted({ section }), []);
}
