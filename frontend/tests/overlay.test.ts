import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import overlayHtml from "../public/overlay.html?raw";

type Handler = (e: { event: string; payload: unknown }) => void;
type Call = { op: string; args: number[]; fillStyle: string };

// Loads overlay.html into the test document and runs its inline script the way
// the window would, with a recording canvas context and hand-driven frames.
class OverlayHarness {
  calls: Call[] = [];
  frames: FrameRequestCallback[] = [];
  handlers = new Map<string, Handler>();
  listenCount = 0;
  displayAtMeasure: string[] = [];
  canvas!: HTMLCanvasElement;
  spinner!: HTMLElement;

  load(withBridge: boolean) {
    const parsed = new DOMParser().parseFromString(overlayHtml, "text/html");
    const scripts = parsed.querySelectorAll("script");
    expect(scripts).toHaveLength(1);
    const code = scripts[0].textContent ?? "";
    scripts[0].remove();
    document.head.innerHTML = parsed.head.innerHTML;
    document.body.innerHTML = parsed.body.innerHTML;

    this.canvas = document.getElementById("waveform") as HTMLCanvasElement;
    this.spinner = document.getElementById("spinnerContainer") as HTMLElement;
    this.canvas.getBoundingClientRect = () => {
      this.displayAtMeasure.push(this.canvas.style.display);
      const hidden = this.canvas.style.display === "none";
      return { width: hidden ? 0 : 200, height: hidden ? 0 : 60 } as DOMRect;
    };
    const ctx = {
      fillStyle: "",
      setTransform: (...args: number[]) => this.calls.push({ op: "setTransform", args, fillStyle: "" }),
      clearRect: (...args: number[]) => this.calls.push({ op: "clearRect", args, fillStyle: "" }),
      fillRect: (...args: number[]) => this.calls.push({ op: "fillRect", args, fillStyle: ctx.fillStyle }),
    };
    this.canvas.getContext = (() => ctx) as unknown as HTMLCanvasElement["getContext"];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => this.frames.push(cb));
    if (withBridge) this.installBridge();
    new Function(code)();
  }

  installBridge() {
    vi.stubGlobal("__KORVALA__", {
      listen: (event: string, handler: Handler) => {
        this.listenCount++;
        this.handlers.set(event, handler);
        return Promise.resolve(() => {});
      },
    });
  }

  emit(event: string, payload: unknown) {
    this.handlers.get(event)?.({ event, payload });
  }

  frame(): Call[] {
    this.calls = [];
    for (const cb of this.frames.splice(0)) cb(0);
    return this.calls;
  }

  bars(): { x: number; y: number; w: number; h: number; colour: string; opacity: number }[] {
    return this.frame()
      .filter((c) => c.op === "fillRect")
      .map((c) => {
        const m = /^rgba\((\d+), (\d+), (\d+), ([\d.e-]+)\)$/.exec(c.fillStyle);
        expect(m).not.toBeNull();
        return {
          x: c.args[0],
          y: c.args[1],
          w: c.args[2],
          h: c.args[3],
          colour: `${m![1]},${m![2]},${m![3]}`,
          opacity: Number(m![4]),
        };
      });
  }
}

let page: OverlayHarness;

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("devicePixelRatio", 2);
  page = new OverlayHarness();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(document, "hidden");
});

function setHidden(hidden: boolean) {
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("recording overlay page", () => {
  it("keeps looking for the bridge every 50 ms and subscribes once when it appears", () => {
    page.load(false);
    vi.advanceTimersByTime(120);
    expect(page.listenCount).toBe(0);

    page.installBridge();
    vi.advanceTimersByTime(50);
    expect([...page.handlers.keys()].sort()).toEqual(["overlay-amplitude", "overlay-state"]);
    vi.advanceTimersByTime(500);
    expect(page.listenCount).toBe(2);
  });

  it("sizes the drawing surface by the device pixel ratio", () => {
    page.load(true);
    expect(page.canvas.width).toBe(400);
    expect(page.canvas.height).toBe(120);
    expect(page.calls).toContainEqual({ op: "setTransform", args: [2, 0, 0, 2, 0, 0], fillStyle: "" });
  });

  it("draws each level as a bar centred on the middle line, coloured by state", () => {
    // Canvas 200 x 60: bar width 2, middle line 30, full bar 25.5 above and below it.
    const cases = [
      { state: "recording", level: 1.0, colour: "59,130,246", opacity: 1.0, half: 25.5 },
      { state: "stopping", level: 1.0, colour: "140,140,160", opacity: 0.4, half: 25.5 },
      { state: "recording", level: 0.5, colour: "59,130,246", opacity: 0.65, half: 12.75 },
      { state: "stopping", level: 0.5, colour: "140,140,160", opacity: 0.26, half: 12.75 },
    ];
    for (const c of cases) {
      page = new OverlayHarness();
      page.load(true);
      page.emit("overlay-state", "recording");
      page.emit("overlay-amplitude", { level: c.level });
      if (c.state !== "recording") page.emit("overlay-state", c.state);
      const bars = page.bars();
      expect(bars, JSON.stringify(c)).toHaveLength(1);
      const [bar] = bars;
      expect(bar.x).toBe(198);
      expect(bar.w).toBe(1.5);
      expect(bar.y).toBeCloseTo(30 - c.half);
      expect(bar.h).toBeCloseTo(2 * c.half);
      expect(bar.colour).toBe(c.colour);
      expect(bar.opacity).toBeCloseTo(c.opacity);
    }
  });

  it("scrolls left by one bar per level and drops the oldest after 100", () => {
    page.load(true);
    page.emit("overlay-amplitude", { level: 0.8 });
    page.emit("overlay-amplitude", {});
    page.emit("overlay-amplitude", { level: 0 });
    expect(page.bars().map((b) => b.x)).toEqual([194]);

    for (let i = 0; i < 97; i++) page.emit("overlay-amplitude", { level: 0 });
    expect(page.bars().map((b) => b.x)).toEqual([0]);
    page.emit("overlay-amplitude", null);
    expect(page.bars()).toEqual([]);
  });

  it("shows the spinner while processing and starts the next recording empty", () => {
    page.load(true);
    page.emit("overlay-amplitude", { level: 1 });
    page.emit("overlay-state", "processing");
    expect(page.canvas.style.display).toBe("none");
    expect(page.spinner.classList.contains("active")).toBe(true);
    expect(page.frame()).toEqual([]); // the last picture stays

    page.displayAtMeasure = [];
    page.emit("overlay-state", "recording");
    // The canvas is visible again before it is measured, so its surface is not 0 x 0.
    expect(page.displayAtMeasure[0]).toBe("block");
    expect(page.canvas.width).toBe(400);
    expect(page.spinner.classList.contains("active")).toBe(false);
    expect(page.bars()).toEqual([]);
  });

  it("asks for a frame only when a level or the state changes, so an idle or hidden overlay runs no frame loop", () => {
    page.load(true);
    expect(page.frames).toHaveLength(0);

    page.emit("overlay-state", "recording");
    page.emit("overlay-amplitude", { level: 0.5 });
    page.emit("overlay-amplitude", { level: 0.7 });
    expect(page.frames).toHaveLength(1);
    expect(page.bars()).toHaveLength(2);
    // Drawn: nothing more is asked for until the next level.
    expect(page.frames).toHaveLength(0);
    page.emit("overlay-amplitude", { level: 0.2 });
    expect(page.frames).toHaveLength(1);
    page.frame();

    page.emit("overlay-state", "processing");
    page.emit("overlay-amplitude", { level: 0.9 });
    expect(page.frames).toHaveLength(0);
  });

  it("turns the spinner only while processing and while the page can be seen", () => {
    page.load(true);
    const spinning = () => page.spinner.classList.contains("active");
    page.emit("overlay-state", "processing");
    expect(spinning()).toBe(true);
    // The shell hides the window once the transcription is done.
    setHidden(true);
    expect(spinning()).toBe(false);
    setHidden(false);
    expect(spinning()).toBe(true);

    setHidden(true);
    page.emit("overlay-state", "recording");
    setHidden(false);
    expect(spinning()).toBe(false);
    expect(page.canvas.style.display).toBe("block");
  });
});
