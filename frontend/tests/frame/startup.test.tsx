import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider, useApp } from "../../src/store/AppContext";
import type { AppContextValue } from "../../src/store/types";
import { FakeBridge, settingsFixture } from "./fakeBridge";

let seen: AppContextValue;
function Probe() {
  seen = useApp();
  return null;
}

function healthyBridge(): FakeBridge {
  return new FakeBridge({
    get_health: () => ({ status: "ok", version: "0.3.0" }),
    get_actions: () => [],
    get_ui_text: () => ({ "label.ok": "OK" }),
    get_settings: () => settingsFixture(),
    get_connections: () => [],
    get_providers: () => [],
    get_history: () => [],
    get_clipboard_preview: () => ({ content_type: "text", preview: "clip", char_count: 4 }),
  });
}

const mount = () => render(<AppProvider><Probe /></AppProvider>);

describe("start-up sequence", () => {
  let fake: FakeBridge;
  let errors: string[];

  beforeEach(() => {
    vi.useFakeTimers();
    errors = [];
    vi.spyOn(console, "error").mockImplementation((msg: unknown) => {
      errors.push(String(msg));
    });
    fake = healthyBridge();
    fake.install();
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("waits for the backend's health before loading", async () => {
    let tries = 0;
    fake.reply("get_health", () => {
      tries += 1;
      if (tries < 30) throw "state not managed";
      return { status: "ok" };
    });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(29 * 50 - 10));
    expect(fake.callsOf("get_actions")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(tries).toBe(30);
    expect(fake.callsOf("get_actions")).toHaveLength(1);
  });

  it("gives up waiting after 100 tries and loads anyway", async () => {
    fake.reply("get_health", () => {
      throw "not ready";
    });
    mount();
    await act(() => vi.advanceTimersByTimeAsync(100 * 50 + 10));
    expect(fake.callsOf("get_health")).toHaveLength(100);
    expect(fake.callsOf("get_actions")).toHaveLength(1);
  });

  it("loads the lists, history and preview, subscribes in order, then is connected", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const loads = fake.commands().filter((c) => c !== "get_health");
    expect(loads.slice(0, 5).sort()).toEqual(
      ["get_actions", "get_connections", "get_providers", "get_settings", "get_ui_text"].sort(),
    );
    expect(loads.slice(5)).toEqual(["get_history", "get_clipboard_preview"]);
    expect(fake.listenOrder).toEqual(["refresh", "clipboard-changed", "show-window", "start-recording", "action-error"]);
    expect(seen.state.status).toBe("connected");
    expect(seen.state.settings).not.toBeNull();
    expect(seen.state.clipboardPreview).toEqual({ content_type: "text", preview: "clip", char_count: 4 });
    expect(seen.t("label.ok")).toBe("OK");
    expect(seen.t("label.unknown")).toBe("label.unknown");
  });

  it("shows offline after a failed load and connected once subscribed, keeping no settings", async () => {
    fake.reply("get_settings", () => {
      throw "settings broken";
    });
    let open!: () => void;
    fake.listenGate = new Promise<void>((resolve) => (open = resolve));
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.state.status).toBe("offline");
    open();
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.state.status).toBe("connected");
    expect(seen.state.settings).toBeNull();
    expect(errors).toContain("Failed to refresh data: settings broken");
  });

  it("coalesces a burst of refresh events into one reload 300 ms after the last", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const before = fake.callsOf("get_actions").length;
    const historyBefore = fake.callsOf("get_history").length;

    for (let i = 0; i < 3; i++) {
      fake.fire("refresh");
      await act(() => vi.advanceTimersByTimeAsync(100));
    }
    // 100 ms after the third event: still nothing.
    expect(fake.callsOf("get_actions").length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(199));
    expect(fake.callsOf("get_actions").length).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf("get_actions").length).toBe(before + 1);
    expect(fake.callsOf("get_history").length).toBe(historyBefore + 1);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(fake.callsOf("get_actions").length).toBe(before + 1);
  });

  it("updates the preview on clipboard changes", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fake.reply("get_clipboard_preview", () => ({ content_type: "image", preview: "data:image/png;base64,AA" }));
    fake.fire("clipboard-changed");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(seen.state.clipboardPreview?.content_type).toBe("image");
  });

  it("brings the window up on show-window and logs a failure", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fake.calls = [];
    fake.fire("show-window");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fake.commands()).toEqual(["window.show", "window.unminimize", "window.setFocus"]);

    fake.reply("window.show", () => {
      throw new Error("no display");
    });
    fake.fire("show-window");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(errors).toContain("Failed to show window: no display");
  });

  it("re-raises start-recording and action-error as page events", async () => {
    mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    const got: { type: string; detail: unknown; windowCalls: string[] }[] = [];
    const record = (e: Event) =>
      got.push({
        type: e.type,
        detail: (e as CustomEvent).detail,
        windowCalls: fake.commands().filter((c) => c.startsWith("window.")),
      });
    window.addEventListener("hotkey-start-recording", record);
    window.addEventListener("action-error", record);
    try {
      fake.calls = [];
      const rec = { action_id: "stt_paste", execution_mode: "clipboard", cursor_x: 10, cursor_y: 20 };
      fake.fire("start-recording", rec);
      const err = { message: "boom", action_id: "a", category: "provider_error" };
      fake.fire("action-error", err);
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(got).toEqual([
        { type: "hotkey-start-recording", detail: rec, windowCalls: [] },
        { type: "action-error", detail: err, windowCalls: ["window.show", "window.unminimize", "window.setFocus"] },
      ]);
    } finally {
      window.removeEventListener("hotkey-start-recording", record);
      window.removeEventListener("action-error", record);
    }
  });

  it("removes every subscription and drops a pending reload on tear-down", async () => {
    const view = mount();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fake.fire("refresh");
    const before = fake.callsOf("get_actions").length;
    view.unmount();
    expect(fake.unlistened.sort()).toEqual(
      ["action-error", "clipboard-changed", "refresh", "show-window", "start-recording"].sort(),
    );
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf("get_actions").length).toBe(before);
  });

  it("stops during the health wait when torn down", async () => {
    fake.reply("get_health", () => {
      throw "not ready";
    });
    const view = mount();
    await act(() => vi.advanceTimersByTimeAsync(200));
    view.unmount();
    const tries = fake.callsOf("get_health").length;
    await vi.advanceTimersByTimeAsync(10000);
    expect(fake.callsOf("get_health").length).toBeLessThanOrEqual(tries + 1);
    expect(fake.callsOf("get_actions")).toHaveLength(0);
    expect(fake.listenOrder).toEqual([]);
  });
});

describe("useApp", () => {
  it("refuses to work outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useApp must be used within an AppProvider");
    vi.restoreAllMocks();
  });
});
