import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App from "../../src/App";
import { settingsFixture } from "../frame/fakeBridge";
import { action, makeBridge, mountPanel, newFakeRecording, settle, type FakeRecording } from "./harness";

const rec = vi.hoisted(() => ({ current: null as FakeRecording | null }));
vi.mock("../../src/audio/useAudioRecording", () => ({
  useAudioRecording: (opts: FakeRecording["opts"]) => {
    rec.current!.opts = opts;
    return rec.current!.value;
  },
}));
const settingsProps = vi.hoisted(() => ({
  current: null as null | {
    initialTab: string;
    onBack: () => void;
    onTabChange: (t: string) => void;
    onHeightChange: (h: number) => void;
  },
}));
vi.mock("../../src/settings/SettingsView", () => ({
  default: (props: NonNullable<typeof settingsProps.current>) => {
    settingsProps.current = props;
    return <div data-testid="settings-view">{props.initialTab}</div>;
  },
}));

let errors: string[];
beforeEach(() => {
  vi.useFakeTimers();
  rec.current = newFakeRecording();
  settingsProps.current = null;
  errors = [];
  vi.spyOn(console, "error").mockImplementation((m: unknown) => {
    errors.push(String(m));
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const sizes = (fake: ReturnType<typeof makeBridge>) =>
  fake.callsOf("window.setSize").map((c) => (c.args?.values as number[]).join("x"));
const app = (over: Record<string, unknown>) => ({ ...(settingsFixture().app as object), ...over });

describe("splash hand-over", () => {
  it("sizes the window to the splash size, closes the splash once, then sizes the panel", async () => {
    const fake = makeBridge({ actions: [action("a"), action("b"), action("c")] });
    await mountPanel(fake);
    // The hand-over's size goes out first so the panel's own height is the one that stays.
    expect(sizes(fake)).toEqual(["485x200", "485x291"]);
    expect(fake.callsOf("close_splash")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fake.callsOf("close_splash")).toHaveLength(1);
  });

  it("hands over after 8 s when the settings never come, and only once", async () => {
    const fake = makeBridge({});
    fake.reply("get_settings", () => {
      throw "broken";
    });
    fake.reply("close_splash", () => {
      throw "no splash";
    });
    await mountPanel(fake);
    expect(document.querySelector(".splash-glass")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(7_990));
    expect(fake.callsOf("close_splash")).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(fake.callsOf("close_splash")).toHaveLength(1);
    expect(sizes(fake)).toEqual(["485x200"]);
    // Late settings: the panel appears and is sized, but the splash is not closed again.
    fake.reply("get_settings", () => settingsFixture());
    fake.fire("refresh");
    await act(() => vi.advanceTimersByTimeAsync(400));
    expect(document.querySelector(".main-panel")).not.toBeNull();
    expect(fake.callsOf("close_splash")).toHaveLength(1);
    expect(errors.filter((e) => e.startsWith("Splash transition"))).toEqual([]);
  });

  it("logs failed hand-over calls with their context", async () => {
    const fake = makeBridge({});
    fake.reply("close_splash", () => {
      throw "gone";
    });
    await mountPanel(fake);
    expect(errors).toContain("Splash transition: close_splash failed: gone");
  });
});

describe("window state sent to the backend", () => {
  it("sends the defaults while there are no settings, then the stored values on change", async () => {
    const fake = makeBridge({ settings: settingsFixture({ app: app({ window_mode: "always_taskbar", close_on_x: true, ui_decorations: true }) }) });
    fake.install();
    render(<App />);
    expect(fake.callsOf("set_window_mode").map((c) => c.args)).toEqual([{ mode: "usually_tray" }]);
    expect(fake.callsOf("set_close_on_x").map((c) => c.args)).toEqual([{ close: false }]);
    expect(fake.callsOf("window.setDecorations").map((c) => c.args)).toEqual([{ values: [false] }]);
    await settle();
    expect(fake.callsOf("set_window_mode").map((c) => c.args)).toEqual([{ mode: "usually_tray" }, { mode: "always_taskbar" }]);
    expect(fake.callsOf("set_close_on_x").map((c) => c.args)).toEqual([{ close: false }, { close: true }]);
    expect(fake.callsOf("window.setDecorations").map((c) => c.args)).toEqual([{ values: [false] }, { values: [true] }]);
  });
});

describe("close and minimise", () => {
  it.each([
    { closeOnX: true, mode: "usually_tray", close: "window.close", minimise: "window.hide" },
    { closeOnX: false, mode: "usually_tray", close: "window.hide", minimise: "window.hide" },
    { closeOnX: false, mode: "always_tray", close: "window.hide", minimise: "window.hide" },
    { closeOnX: false, mode: "usually_taskbar", close: "window.minimize", minimise: "window.minimize" },
    { closeOnX: false, mode: "always_taskbar", close: "window.minimize", minimise: "window.minimize" },
  ])("close_on_x $closeOnX, $mode", async ({ closeOnX, mode, close, minimise }) => {
    const fake = makeBridge({ settings: settingsFixture({ app: app({ close_on_x: closeOnX, window_mode: mode }) }) });
    await mountPanel(fake);
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: "label.close" }));
    fireEvent.click(screen.getByRole("button", { name: "label.minimize" }));
    await settle();
    expect(fake.commands()).toEqual([close, minimise]);
  });

  it("with the system frame shows minimise only when closing quits", async () => {
    for (const closeOnX of [false, true]) {
      const fake = makeBridge({ settings: settingsFixture({ app: app({ ui_decorations: true, close_on_x: closeOnX }) }) });
      const view = await mountPanel(fake);
      expect(document.querySelector(".custom-titlebar")).toBeNull();
      expect(!!screen.queryByRole("button", { name: "label.minimize" })).toBe(closeOnX);
      expect(screen.getByRole("button", { name: "label.close" })).toBeTruthy();
      view.unmount();
    }
  });
});

describe("settings view in place of the panel", () => {
  it("opens at a tab, follows the measured height and returns to the panel size", async () => {
    const fake = makeBridge({ actions: [action("a")] });
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "label.settings" }));
    await settle();
    expect(screen.getByTestId("settings-view").textContent).toBe("general");
    // The custom title bar stays, without its settings button.
    expect(document.querySelector(".custom-titlebar")).not.toBeNull();
    expect(screen.queryByRole("button", { name: "label.settings" })).toBeNull();
    expect(sizes(fake).slice(-1)[0]).toBe("485x580");

    act(() => settingsProps.current!.onHeightChange(400));
    await settle();
    expect(sizes(fake).slice(-1)[0]).toBe("485x427");
    act(() => settingsProps.current!.onHeightChange(900));
    await settle();
    expect(sizes(fake).slice(-1)[0]).toBe("485x800");

    act(() => settingsProps.current!.onBack());
    await settle();
    expect(screen.queryByTestId("settings-view")).toBeNull();
    expect(sizes(fake).slice(-1)[0]).toBe("485x191");
  });

  it("opens the connections tab from the welcome hint when nothing is configured", async () => {
    const fake = makeBridge({});
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "hint.welcome_setup" }));
    expect(screen.getByTestId("settings-view").textContent).toBe("connections");
  });
});

describe("recording wiring", () => {
  it("hands the recorder the panel's languages, prompt setter and paste preparation", async () => {
    const settings = settingsFixture({
      stt_output_language: "de",
      routing_defaults: { default_stt_connection_id: "s1" },
      preferred_microphone_id: "mic-2",
    });
    const fake = makeBridge({ settings });
    fake.reply("list_audio_inputs", () => ({ inputs: [{ id: "mic-2", label: "USB" }], available: {} }));
    await mountPanel(fake);
    const opts = rec.current!.opts!;
    expect(opts.getLanguages()).toEqual({ input: "en", output: "de" });
    expect(opts.devices).toEqual([{ deviceId: "mic-2", label: "USB" }]);
    expect(opts.preferredMicrophoneId).toBe("mic-2");

    act(() => opts.onPromptText("spoken words"));
    expect((screen.getByRole("textbox") as HTMLTextAreaElement).value).toBe("spoken words");

    fake.calls = [];
    let restore!: () => Promise<void>;
    await act(async () => {
      const pending = opts.prepareForOutput();
      await vi.advanceTimersByTimeAsync(250);
      restore = await pending;
    });
    await act(() => restore());
    expect(fake.commands()).toEqual(["window.minimize", "window.requestUserAttention", "window.hide"]);
  });

  it("marks the prompt bar while a transcription is processing and shows the error line", async () => {
    rec.current!.value = { ...rec.current!.value, state: "processing", source: "prompt", error: "Transcription failed" };
    const fake = makeBridge({ settings: settingsFixture({ routing_defaults: { default_stt_connection_id: "s1" } }) });
    await mountPanel(fake);
    expect(document.querySelector(".prompt-input-bar")?.classList.contains("processing")).toBe(true);
    expect(screen.getByText("label.processing")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "tooltip.mic_start" })).toBeNull();
    expect(document.querySelector(".recording-error")?.textContent).toBe("Transcription failed");
  });
});
