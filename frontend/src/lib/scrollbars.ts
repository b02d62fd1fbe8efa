// WebKitGTK fades every newly made overlay scroll bar out for about three
// seconds, repainting the window on each frame, although the resting bar
// cannot be seen. So the page makes its scroll bars at the user's first input
// (the pointer moving, a press, the wheel, a key), when they can first be
// wanted, rather than at start; until then the styles keep the panel's scroll
// area without one.
export const SCROLLBARS_CLASS = "scrollbars";
// The areas the styles keep without a bar until then.
export const SCROLL_AREAS = ".panel-content";

const FIRST_INPUT = ["pointerdown", "wheel", "keydown"] as const;

// Returns the stop function, which leaves the bars as they are.
export function scrollbarsFromFirstInput(
  root: HTMLElement = document.documentElement,
  target: EventTarget = window,
): () => void {
  // A window shown under a resting pointer gets a move that goes nowhere.
  let resting: { x: number; y: number } | null = null;
  const moved = (event: Event) => {
    const { screenX: x, screenY: y } = event as MouseEvent;
    if (resting === null) resting = { x, y };
    else if (x !== resting.x || y !== resting.y) enable();
  };
  const stop = () => {
    for (const type of FIRST_INPUT) target.removeEventListener(type, enable, true);
    target.removeEventListener("pointermove", moved, true);
  };
  function enable() {
    stop();
    root.classList.add(SCROLLBARS_CLASS);
    // WebKit makes a bar only when the overflow itself changes, not when
    // scrollbar-width does: one pass through "hidden" makes it.
    for (const area of root.querySelectorAll<HTMLElement>(SCROLL_AREAS)) {
      const inline = area.style.overflowY;
      area.style.overflowY = "hidden";
      area.getBoundingClientRect();
      area.style.overflowY = inline;
    }
  }
  for (const type of FIRST_INPUT) target.addEventListener(type, enable, { capture: true, passive: true });
  target.addEventListener("pointermove", moved, { capture: true, passive: true });
  return stop;
}
