import { useEffect, useState } from "react";

// False on a view's first display, true once that display has completed, and
// false again when the view is removed. Views use it to show a placeholder on
// their first frame and their heavy content from the next one.
export function useMountState(_viewName?: string): boolean {
  const [mounted, setMounted] = useState(false);
  useEffect(() => {
    setMounted(true);
    return () => setMounted(false);
  }, []);
  return mounted;
}
