// The page draws its own tooltips. The web view's native ones follow only the
// pointer's motion: an element that goes away or is covered after a click (the
// settings button, an Edit button under its dialog, a selector under its own list)
// left its tooltip on screen until the pointer moved. While the pointer rests on an
// element, its title moves to a data attribute, so the engine has none to show, and
// this tooltip goes as soon as the element is pressed, gone or covered.
export const TOOLTIP_CLASS = "page-tooltip";
export const TOOLTIP_DELAY_MS = 500;
// How often a shown tooltip checks that its element is still there and on top.
const CHECK_MS = 150;
const GAP_PX = 6;

interface Held {
  element: HTMLElement;
  text: string;
  addedLabel: boolean;
}

export function pageTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  const tip = doc.createElement("div");
  tip.className = TOOLTIP_CLASS;
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  doc.body.appendChild(tip);

  let held: Held | null = null;
  let pointer = { x: 0, y: 0 };
  let showTimer: ReturnType<typeof setTimeout> | null = null;
  let checkTimer: ReturnType<typeof setInterval> | null = null;
  // After a press the element's tooltip stays away until the pointer leaves it.
  let pressed = false;

  const hide = () => {
    if (showTimer) clearTimeout(showTimer);
    if (checkTimer) clearInterval(checkTimer);
    showTimer = checkTimer = null;
    tip.hidden = true;
  };

  // Gives the element its title back once the pointer has left it.
  const release = () => {
    hide();
    if (!held) return;
    const { element, text, addedLabel } = held;
    held = null;
    pressed = false;
    if (element.hasAttribute("data-title")) {
      element.removeAttribute("data-title");
      // A title the page set meanwhile is the newer one.
      if (!element.hasAttribute("title")) element.setAttribute("title", text);
    }
    if (addedLabel && element.getAttribute("aria-label") === text) element.removeAttribute("aria-label");
  };

  const stillShown = () => {
    if (!held || !held.element.isConnected) return false;
    const top = doc.elementFromPoint(pointer.x, pointer.y);
    return !!top && held.element.contains(top);
  };

  const show = () => {
    showTimer = null;
    if (!held || pressed || !stillShown()) return;
    tip.textContent = held.text;
    tip.hidden = false;
    const box = tip.getBoundingClientRect();
    const x = Math.max(GAP_PX, Math.min(pointer.x, win.innerWidth - box.width - GAP_PX));
    let y = pointer.y + 2 * GAP_PX + 8;
    if (y + box.height > win.innerHeight - GAP_PX) y = pointer.y - box.height - 2 * GAP_PX;
    tip.style.left = `${x}px`;
    tip.style.top = `${Math.max(GAP_PX, y)}px`;
    checkTimer = setInterval(() => {
      if (!stillShown()) hide();
    }, CHECK_MS);
  };

  const over = (event: Event) => {
    const { clientX, clientY } = event as PointerEvent;
    pointer = { x: clientX, y: clientY };
    const target = event.target instanceof Element ? event.target : null;
    const element = target?.closest<HTMLElement>("[title], [data-title]") ?? null;
    if (held && element === held.element) return;
    release();
    if (!element || !element.hasAttribute("title")) return;
    const text = element.getAttribute("title") ?? "";
    if (!text) return;
    // The title keeps naming the element for assistive technology meanwhile.
    const addedLabel = !element.hasAttribute("aria-label") && !element.textContent?.trim();
    if (addedLabel) element.setAttribute("aria-label", text);
    element.removeAttribute("title");
    element.setAttribute("data-title", text);
    held = { element, text, addedLabel };
    pressed = false;
    showTimer = setTimeout(show, TOOLTIP_DELAY_MS);
  };

  // The tooltip comes once the pointer rests on the element.
  const moved = (event: Event) => {
    const { clientX, clientY } = event as PointerEvent;
    pointer = { x: clientX, y: clientY };
    if (!held || pressed || !tip.hidden) return;
    if (showTimer) clearTimeout(showTimer);
    showTimer = setTimeout(show, TOOLTIP_DELAY_MS);
  };

  const left = (event: Event) => {
    if (!held) return;
    const next = (event as PointerEvent).relatedTarget;
    if (next instanceof Node && held.element.contains(next)) return;
    release();
  };

  const pressedDown = () => {
    pressed = true;
    hide();
  };

  const listeners: [string, EventListener][] = [
    ["pointerover", over],
    ["pointermove", moved],
    ["pointerout", left],
    ["pointerdown", pressedDown],
    ["keydown", pressedDown],
    ["wheel", hide],
    ["scroll", hide],
  ];
  for (const [type, listener] of listeners) doc.addEventListener(type, listener, { capture: true, passive: true });
  win.addEventListener("blur", hide);

  return () => {
    for (const [type, listener] of listeners) doc.removeEventListener(type, listener, { capture: true });
    win.removeEventListener("blur", hide);
    release();
    tip.remove();
  };
}
