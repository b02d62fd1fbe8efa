// The web view draws a backdrop blur only while it composites, and without a
// GPU compositing costs memory and CPU on every frame. So the window
// composites only while a blur that can be seen is on screen: a modal's
// dimmed layer, which blurs the view behind it. A pane's own blur has only the
// transparent page behind it and shows nothing.
export const BLUR_SELECTOR = ".modal-overlay";

interface MessageHandler {
  postMessage(value: unknown): void;
}

function compositingHandler(): MessageHandler | undefined {
  const webkit = (window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler> } }).webkit;
  return webkit?.messageHandlers?.korvalaCompositing;
}

// Tells the shell whenever a visible blur appears or goes; returns the stop function.
export function watchVisibleBlur(root: Element = document.body): () => void {
  const handler = compositingHandler();
  if (!handler) return () => {};
  let needed = false;
  const check = () => {
    const now = root.querySelector(BLUR_SELECTOR) !== null;
    if (now === needed) return;
    needed = now;
    handler.postMessage(now);
  };
  const observer = new MutationObserver(check);
  observer.observe(root, { childList: true, subtree: true });
  check();
  return () => {
    observer.disconnect();
    if (needed) handler.postMessage(false);
  };
}
