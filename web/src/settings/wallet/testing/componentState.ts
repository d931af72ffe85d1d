// For tests: every text a rendered React tree keeps in its components' hook
// state and props, gathered from the current fibers under a container. A test
// searches it for a secret that must not be kept there.
type Fiber = {
  type: unknown;
  memoizedState: unknown;
  memoizedProps: unknown;
  child: Fiber | null;
  sibling: Fiber | null;
  stateNode: unknown;
};
type Hook = { memoizedState: unknown; next: Hook | null };

function rootFiber(container: Element): Fiber {
  const key = Object.keys(container).find((k) => k.startsWith("__reactContainer$"));
  if (!key) throw new Error("not a React root container");
  const created = (container as unknown as Record<string, Fiber>)[key];
  // The container names the first root fiber; the root node knows the current one.
  return (created.stateNode as { current: Fiber }).current;
}

// The strings inside a value; DOM nodes (an element holds its own input),
// functions and React elements are not state.
function collect(value: unknown, out: string[], seen: Set<unknown>): void {
  if (typeof value === "string") {
    out.push(value);
    return;
  }
  if (value === null || typeof value !== "object" || seen.has(value)) return;
  seen.add(value);
  if (typeof Node !== "undefined" && value instanceof Node) return;
  if ("$$typeof" in value) return;
  if (value instanceof Map) {
    for (const [k, v] of value) {
      collect(k, out, seen);
      collect(v, out, seen);
    }
    return;
  }
  if (value instanceof Set) {
    for (const v of value) collect(v, out, seen);
    return;
  }
  for (const [k, v] of Object.entries(value)) {
    if (k === "children" || k === "_owner") continue;
    collect(v, out, seen);
  }
}

/** The strings held by the hooks and props of every component under `container`. */
export function heldTexts(container: Element): string[] {
  const out: string[] = [];
  const seen = new Set<unknown>();
  const visit = (fiber: Fiber | null) => {
    for (let f = fiber; f; f = f.sibling) {
      if (typeof f.type === "function") {
        for (let hook = f.memoizedState as Hook | null; hook; hook = hook.next) {
          collect(hook.memoizedState, out, seen);
        }
      }
      collect(f.memoizedProps, out, seen);
      visit(f.child);
    }
  };
  visit(rootFiber(container));
  return out;
}
