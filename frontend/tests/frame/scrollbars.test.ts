import { afterEach, describe, expect, it } from "vitest";
import { SCROLLBARS_CLASS, scrollbarsFromFirstInput } from "../../src/lib/scrollbars";

const root = document.documentElement;
const bars = () => root.classList.contains(SCROLLBARS_CLASS);

// jsdom has no PointerEvent; the listener sees only the type and the place.
const move = (x: number, y: number) => new MouseEvent("pointermove", { bubbles: true, screenX: x, screenY: y });

afterEach(() => {
  root.classList.remove(SCROLLBARS_CLASS);
  document.body.innerHTML = "";
});

describe("the panel's scroll bars come with the first input", () => {
  it.each([
    ["pointer move", [move(10, 10), move(12, 10)]],
    ["pointer press", [new MouseEvent("pointerdown", { bubbles: true })]],
    ["wheel", [new WheelEvent("wheel", { bubbles: true, deltaY: 40 })]],
    ["key", [new KeyboardEvent("keydown", { bubbles: true, key: "ArrowDown" })]],
  ])("none at start, there after a %s anywhere in the page", (_name, events) => {
    const inner = document.createElement("div");
    document.body.appendChild(inner);
    const stop = scrollbarsFromFirstInput();
    expect(bars()).toBe(false);

    // A handler that stops the events on their way up does not hide them.
    inner.addEventListener(events[0].type, (e) => e.stopPropagation());
    for (const event of events) inner.dispatchEvent(event);
    expect(bars()).toBe(true);

    // They stay, and later input does nothing more.
    root.classList.remove(SCROLLBARS_CLASS);
    inner.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, key: "a" }));
    expect(bars()).toBe(false);
    stop();
  });

  it("a window shown under a resting pointer gets no bars from the move that goes nowhere", () => {
    const stop = scrollbarsFromFirstInput();
    window.dispatchEvent(move(300, 200));
    window.dispatchEvent(move(300, 200));
    expect(bars()).toBe(false);
    window.dispatchEvent(move(301, 200));
    expect(bars()).toBe(true);
    stop();
  });

  it("the scroll area passes through a hidden overflow once, so WebKit makes its bar, and keeps its own style", () => {
    document.body.innerHTML = '<div class="panel-content" style="overflow-y: auto;"></div>';
    const area = document.querySelector<HTMLElement>(".panel-content")!;
    const observer = new MutationObserver(() => {});
    observer.observe(area, { attributes: true, attributeOldValue: true });
    const stop = scrollbarsFromFirstInput();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    const before = observer.takeRecords().map((record) => record.oldValue);
    observer.disconnect();
    expect(before).toEqual(["overflow-y: auto;", "overflow-y: hidden;"]);
    expect(area.style.overflowY).toBe("auto");
    stop();
  });

  it("stopped before any input, it leaves the page as it is", () => {
    const stop = scrollbarsFromFirstInput();
    stop();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    window.dispatchEvent(move(1, 1));
    window.dispatchEvent(move(2, 2));
    expect(bars()).toBe(false);
  });
});
