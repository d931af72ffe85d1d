// jsdom lacks matchMedia; the toast kit asks it whether motion is reduced.
if (typeof window !== "undefined" && !window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// jsdom has no PointerEvent: pointer events would arrive without their
// coordinates. A mouse event under the pointer event's name carries them,
// and the pointer's travel since its last move.
if (typeof window !== "undefined" && !window.PointerEvent) {
  class PointerEventWithCoordinates extends MouseEvent {
    readonly pointerId: number;
    readonly pointerType: string;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
      this.pointerType = init.pointerType ?? "mouse";
      // jsdom's mouse events have no travel since the last move either.
      if (!("movementX" in this)) {
        Object.defineProperty(this, "movementX", { value: init.movementX ?? 0 });
        Object.defineProperty(this, "movementY", { value: init.movementY ?? 0 });
      }
    }
  }
  window.PointerEvent = PointerEventWithCoordinates as unknown as typeof PointerEvent;
}
