import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useAudioRecording, type AudioRecordingOptions } from "../../src/audio/useAudioRecording";

// ---- fake shell ---------------------------------------------------------------------------

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Handler = (e: { event: string; payload: unknown }) => void;
type Reply = { fail?: string; pending?: Deferred<unknown>; value?: unknown };

const kept = (id: string) => ({ recordingId: id, audible: true, durationMs: 2000 });

// The shell behind the page's bridge: every command is recorded; replies are set per command
// (a value, a failure or a deferred reply the test settles; a list is used up one per call).
class FakeShell {
  calls: { command: string; args?: Record<string, unknown> }[] = [];
  events: { event: string; payload: unknown }[] = [];
  windowOps: string[] = [];
  replies = new Map<string, Reply | Reply[]>();
  handlers = new Map<string, Set<Handler>>();
  private recordings = 0;

  install() {
    vi.stubGlobal("__KORVALA__", {
      invoke: (command: string, args?: Record<string, unknown>) => {
        this.calls.push({ command, args });
        const listed = this.replies.get(command);
        const reply = Array.isArray(listed) ? listed.shift() : listed;
        if (reply?.pending) return reply.pending.promise;
        if (reply?.fail !== undefined) return Promise.reject(reply.fail);
        if (reply && "value" in reply) return Promise.resolve(reply.value);
        if (command === "stop_audio_capture") return Promise.resolve(kept(`rec-${++this.recordings}`));
        if (command === "transcribe_audio") return Promise.resolve({ result: "the transcript" });
        return Promise.resolve(null);
      },
      emit: (event: string, payload?: unknown) => {
        this.events.push({ event, payload });
        return Promise.resolve();
      },
      listen: (event: string, handler: Handler) => {
        const set = this.handlers.get(event) ?? new Set<Handler>();
        this.handlers.set(event, set);
        set.add(handler);
        return Promise.resolve(() => set.delete(handler));
      },
      openUrl: () => Promise.resolve(),
      window: {
        label: "main",
        minimize: () => {
          this.windowOps.push("minimize");
          return Promise.resolve();
        },
      },
    });
    return this;
  }

  commands() {
    return this.calls.map((c) => c.command);
  }
  callsOf(command: string) {
    return this.calls.filter((c) => c.command === command);
  }
  eventsNamed(event: string) {
    return this.events.filter((e) => e.event === event).map((e) => e.payload);
  }
  raise(event: string, payload: unknown) {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }
}

// ---- harness ------------------------------------------------------------------------------

let shell: FakeShell;
let logged: string[];

beforeEach(() => {
  vi.useFakeTimers();
  shell = new FakeShell().install();
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    logged.push(args.map(String).join(" "));
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function setup(overrides: Partial<AudioRecordingOptions> = {}) {
  const languages = { input: "de", output: "" };
  const restore = vi.fn(async () => {});
  const opts: AudioRecordingOptions = {
    preferredMicrophoneId: null,
    devices: [],
    getLanguages: () => ({ ...languages }),
    prepareForOutput: vi.fn(async () => restore),
    onPromptText: vi.fn(),
    t: (key: string) => `text of ${key}`,
    ...overrides,
  };
  const hook = renderHook(() => useAudioRecording(opts));
  return { hook, opts, languages, restore };
}

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const pressHotkey = (detail: unknown = { execution_mode: "paste" }) =>
  act(async () => {
    window.dispatchEvent(new CustomEvent("hotkey-start-recording", { detail }));
    await vi.advanceTimersByTimeAsync(0);
  });
const captureEnds = (reason = "server_gone") =>
  act(async () => {
    shell.raise("audio-capture-ended", { reason });
    await vi.advanceTimersByTimeAsync(0);
  });

const captureCommands = () => shell.commands().filter((c) => c.endsWith("_audio_capture"));
const lastCommand = () => shell.commands().slice(-1)[0];

// ---- tests --------------------------------------------------------------------------------

describe("hotkey recording", () => {
  it("starts on the first press, stops on the second after the grace period and ignores a third while processing", async () => {
    const transcription = deferred<unknown>();
    shell.replies.set("transcribe_audio", { pending: transcription });
    const { hook, opts, languages, restore } = setup();

    await pressHotkey({ action_id: "a1", execution_mode: "paste", cursor_x: 640, cursor_y: "oops" });
    expect(hook.result.current.state).toBe("recording");
    expect(hook.result.current.source).toBe("action");
    expect(hook.result.current.target).toBe("paste");
    // The shell shows the overlay itself as the capture starts.
    expect(shell.commands()).toEqual(["start_audio_capture"]);
    expect(shell.callsOf("start_audio_capture")[0].args).toEqual({ deviceId: null, cursorX: 640, cursorY: 0 });
    expect(shell.windowOps).toEqual(["minimize"]);

    // Languages are the ones chosen when stop is pressed.
    languages.input = "all";
    languages.output = "de";
    await pressHotkey();
    expect(hook.result.current.state).toBe("stopping");
    expect(shell.eventsNamed("overlay-state")).toEqual(["stopping"]);
    // The grace period is recorded too.
    await advance(749);
    expect(captureCommands()).toEqual(["start_audio_capture"]);

    await advance(1);
    expect(captureCommands()).toEqual(["start_audio_capture", "stop_audio_capture"]);
    expect(hook.result.current.state).toBe("processing");
    expect(shell.eventsNamed("overlay-state")).toEqual(["stopping", "processing"]);
    expect(shell.commands()).toContain("set_overlay_processing");
    expect(opts.prepareForOutput).toHaveBeenCalledTimes(1);
    expect(restore).not.toHaveBeenCalled();
    // The shell keeps the recording; the page only names it.
    expect(shell.callsOf("transcribe_audio")[0].args).toEqual({
      recordingId: "rec-1",
      target: "paste",
      language: "",
      outputLanguage: "de",
    });

    await pressHotkey({ execution_mode: "clipboard", cursor_x: 1, cursor_y: 1 });
    expect(shell.callsOf("start_audio_capture")).toHaveLength(1);
    expect(hook.result.current.state).toBe("processing");

    await act(async () => {
      transcription.resolve({ result: "Hallo" });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(restore).toHaveBeenCalledTimes(1);
    expect(lastCommand()).toBe("hide_recording_overlay");
    expect(hook.result.current.state).toBe("idle");
    expect(opts.onPromptText).not.toHaveBeenCalled();
    expect(hook.result.current.error).toBeNull();
    // The levels come from the shell now.
    expect(shell.eventsNamed("overlay-amplitude")).toEqual([]);
  });

  it("records every dictation of a session, hotkey and panel in any order, with the page hidden and no animation frames", async () => {
    // What an iconified or hidden window's page sees.
    Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => "hidden" });
    const frames = vi.fn();
    vi.stubGlobal("requestAnimationFrame", frames);
    try {
      const { hook, opts } = setup();
      const sequence: ["hotkey" | "panel", string][] = [
        ["hotkey", "paste"],
        ["hotkey", "clipboard"],
        ["panel", "text"],
        ["hotkey", "paste"],
        ["panel", "text"],
        ["hotkey", "clipboard"],
      ];
      for (const [how, target] of sequence) {
        if (how === "hotkey") {
          await pressHotkey({ execution_mode: target });
          expect(hook.result.current.state).toBe("recording");
          await advance(1000);
          await pressHotkey({ execution_mode: target });
        } else {
          await act(() => hook.result.current.start("prompt", "text"));
          expect(hook.result.current.state).toBe("recording");
          await advance(1000);
          act(() => void hook.result.current.stop());
        }
        await advance(750);
        expect(hook.result.current.state).toBe("idle");
      }
      expect(shell.callsOf("transcribe_audio").map((c) => [c.args?.recordingId, c.args?.target])).toEqual(
        sequence.map(([, target], i) => [`rec-${i + 1}`, target]),
      );
      // Hotkey dictations ask for the overlay; panel ones do not.
      expect(shell.callsOf("start_audio_capture").map((c) => "cursorX" in (c.args ?? {}))).toEqual(
        sequence.map(([how]) => how === "hotkey"),
      );
      expect(shell.callsOf("show_recording_overlay")).toHaveLength(0);
      expect(opts.onPromptText).toHaveBeenCalledTimes(2);
      expect(frames).not.toHaveBeenCalled();
      expect(logged).toEqual([]);
    } finally {
      Reflect.deleteProperty(document, "hidden");
      Reflect.deleteProperty(document, "visibilityState");
    }
  });

  it("stops a paused recording on the second press and targets the clipboard for copy-only hotkeys", async () => {
    const { hook, opts } = setup();
    await pressHotkey({ execution_mode: "clipboard" });
    expect(shell.callsOf("start_audio_capture")[0].args).toEqual({ deviceId: null, cursorX: 0, cursorY: 0 });
    act(() => hook.result.current.pause());
    expect(hook.result.current.state).toBe("paused");
    act(() => hook.result.current.resume());
    expect(hook.result.current.state).toBe("recording");
    act(() => hook.result.current.pause());
    // A repeated pause or a resume while recording changes nothing.
    act(() => hook.result.current.pause());
    await advance(0);
    expect(captureCommands()).toEqual([
      "start_audio_capture",
      "pause_audio_capture",
      "resume_audio_capture",
      "pause_audio_capture",
    ]);

    await pressHotkey({ execution_mode: "clipboard" });
    expect(hook.result.current.state).toBe("stopping");
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(lastCommand()).toBe("hide_recording_overlay");
    expect(shell.callsOf("transcribe_audio")[0].args?.target).toBe("clipboard");
    expect(opts.prepareForOutput).not.toHaveBeenCalled();
  });

  it("sends the capture commands in the order they were given, each after the last was answered", async () => {
    const pausing = deferred<unknown>();
    shell.replies.set("pause_audio_capture", { pending: pausing });
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    act(() => hook.result.current.pause());
    act(() => hook.result.current.resume());
    await advance(0);
    expect(captureCommands()).toEqual(["start_audio_capture", "pause_audio_capture"]);
    await act(async () => pausing.resolve(null));
    expect(captureCommands()).toEqual(["start_audio_capture", "pause_audio_capture", "resume_audio_capture"]);
  });

  it("records even when the minimise fails", async () => {
    const { hook } = setup();
    vi.stubGlobal("__KORVALA__", {
      ...window.__KORVALA__!,
      window: { label: "main", minimize: () => Promise.reject("no window manager") },
    });
    await pressHotkey();
    expect(hook.result.current.state).toBe("recording");
    expect(logged).toEqual(["[Panel] minimize failed: no window manager"]);
  });

  it("puts the window away and shows the recording state only once the capture runs", async () => {
    const starting = deferred<unknown>();
    shell.replies.set("start_audio_capture", [{ pending: starting }]);
    const { hook } = setup();
    await pressHotkey({ cursor_x: 12, cursor_y: 34 });
    await advance(5000);
    expect(shell.commands()).toEqual(["start_audio_capture"]);
    expect(shell.windowOps).toEqual([]);
    expect(hook.result.current.state).toBe("idle");
    await act(async () => starting.resolve(null));
    expect(shell.commands()).toEqual(["start_audio_capture"]);
    expect(shell.windowOps).toEqual(["minimize"]);
    expect(hook.result.current.state).toBe("recording");
  });
});

describe("starting a recording", () => {
  it("reports any start failure as a refused microphone, stays idle, hides the overlay and lets the next press start", async () => {
    shell.replies.set("start_audio_capture", [{ fail: "the sound server did not answer within 3 s" }]);
    const { hook } = setup();
    await pressHotkey();
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(logged).toEqual(["Failed to start recording: the sound server did not answer within 3 s"]);
    expect(shell.commands()).toEqual(["start_audio_capture", "hide_recording_overlay"]);
    expect(shell.windowOps).toEqual([]);
    await advance(10000);
    expect(hook.result.current.error).toBe("text of error.mic_access");

    // The next press records; its start clears the line.
    await pressHotkey();
    expect(hook.result.current.state).toBe("recording");
    expect(hook.result.current.error).toBeNull();
  });

  it("a prompt recording that cannot start touches no overlay", async () => {
    shell.replies.set("start_audio_capture", { fail: "no input" });
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(shell.commands()).toEqual(["start_audio_capture"]);
  });

  it("asks for the preferred microphone only while it is listed, else for the default input without an error", async () => {
    const cases = [
      { name: "plugged in", devices: [{ deviceId: "alsa_input.usb", label: "USB" }], deviceId: "alsa_input.usb" },
      { name: "unplugged", devices: [{ deviceId: "alsa_input.builtin", label: "Built-in" }], deviceId: null },
      { name: "nothing listed", devices: [], deviceId: null },
    ];
    for (const c of cases) {
      shell.calls = [];
      const { hook } = setup({ preferredMicrophoneId: "alsa_input.usb", devices: c.devices });
      await act(() => hook.result.current.start("prompt", "text"));
      expect(hook.result.current.state, c.name).toBe("recording");
      expect(hook.result.current.error, c.name).toBeNull();
      expect(shell.callsOf("start_audio_capture")[0].args, c.name).toEqual({ deviceId: c.deviceId });
      hook.unmount();
    }
  });

  it("ignores a second start and a hotkey press while the first start is still waiting for the shell", async () => {
    const starting = deferred<unknown>();
    shell.replies.set("start_audio_capture", [{ pending: starting }]);
    const { hook } = setup();
    let first!: Promise<void>;
    act(() => {
      first = hook.result.current.start("action", "paste");
    });
    await act(() => hook.result.current.start("prompt", "text"));
    await pressHotkey();
    expect(hook.result.current.state).toBe("idle");
    await act(async () => {
      starting.resolve(null);
      await first;
    });
    expect(shell.callsOf("start_audio_capture")).toHaveLength(1);
    expect(shell.callsOf("show_recording_overlay")).toHaveLength(0);
    expect(hook.result.current.source).toBe("action");
    expect(hook.result.current.state).toBe("recording");
  });
});

describe("prompt recording", () => {
  it("sends no overlay state or commands and puts the text into the prompt bar", async () => {
    const { hook, opts } = setup();
    shell.replies.set("transcribe_audio", { value: { result: "hello there" } });

    await act(() => hook.result.current.start("prompt", "text"));
    let stopped!: Promise<void>;
    act(() => {
      stopped = hook.result.current.stop();
    });
    await advance(750);
    await act(() => stopped);

    expect(shell.events).toEqual([]);
    expect(shell.commands()).toEqual(["start_audio_capture", "stop_audio_capture", "transcribe_audio"]);
    expect(shell.callsOf("transcribe_audio")[0].args).toEqual({
      recordingId: "rec-1",
      target: "text",
      language: "de",
      outputLanguage: "",
    });
    expect(opts.onPromptText).toHaveBeenCalledWith("hello there");
    expect(opts.prepareForOutput).not.toHaveBeenCalled();
    expect(hook.result.current.state).toBe("idle");
  });

  it("does nothing on stop without a recording, and runs the stop sequence once when stop is pressed twice", async () => {
    const { hook } = setup();
    await act(() => hook.result.current.stop());
    expect(hook.result.current.state).toBe("idle");
    expect(shell.commands()).toEqual([]);

    await act(() => hook.result.current.start("prompt", "text"));
    act(() => {
      void hook.result.current.stop();
      void hook.result.current.stop();
    });
    await advance(750);
    expect(shell.commands()).toEqual(["start_audio_capture", "stop_audio_capture", "transcribe_audio"]);
  });
});

describe("stop failures", () => {
  it("shows a transcription failure for 5 s without the backend's text, still restoring and hiding the overlay", async () => {
    shell.replies.set("transcribe_audio", { fail: "HTTP 401 from provider" });
    const { hook, restore } = setup();
    await pressHotkey();
    await pressHotkey();
    await advance(750);

    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.transcription_failed");
    expect(logged).toEqual(["Transcription failed: HTTP 401 from provider"]);
    expect(restore).toHaveBeenCalledTimes(1);
    expect(lastCommand()).toBe("hide_recording_overlay");

    await advance(4999);
    expect(hook.result.current.error).toBe("text of error.transcription_failed");
    await advance(1);
    expect(hook.result.current.error).toBeNull();
  });

  it("sends nothing when the shell kept no recording or has no capture to stop, and the next press records", async () => {
    const cases = [
      {
        name: "nothing audible",
        reply: { value: { recordingId: null, audible: false, durationMs: 1500 } },
        logged: "[Panel] Recording post-processing failed: nothing audible was captured",
      },
      {
        name: "no capture to stop",
        reply: { fail: "no capture is running" },
        logged: "[Panel] Recording post-processing failed: no capture is running",
      },
    ];
    for (const c of cases) {
      logged = [];
      shell.calls = [];
      shell.replies.set("stop_audio_capture", [c.reply]);
      const { hook, opts } = setup();
      await pressHotkey();
      await pressHotkey();
      await advance(750);

      expect(hook.result.current.state, c.name).toBe("idle");
      expect(shell.commands(), c.name).not.toContain("transcribe_audio");
      expect(opts.prepareForOutput, c.name).not.toHaveBeenCalled();
      expect(logged, c.name).toEqual([c.logged]);
      expect(shell.commands().slice(-2), c.name).toEqual(["set_overlay_processing", "hide_recording_overlay"]);
      expect(hook.result.current.error, c.name).toBe("text of error.transcription_failed");

      await pressHotkey();
      expect(hook.result.current.state, c.name).toBe("recording");
      hook.unmount();
    }
  });

  it("logs failures of the restore and of hiding the overlay", async () => {
    shell.replies.set("hide_recording_overlay", { fail: "overlay gone" });
    const restore = vi.fn(async () => {
      throw new Error("window gone");
    });
    const { hook } = setup({ prepareForOutput: async () => restore });
    await pressHotkey();
    await pressHotkey();
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(logged).toEqual(["[Panel] cleanup failed: window gone", "[Panel] failed to hide overlay: overlay gone"]);
  });
});

describe("a capture the shell ends by itself", () => {
  it("runs the normal stop: grace, stop, and what was captured is sent", async () => {
    const { hook } = setup();
    await pressHotkey();
    await captureEnds("server_gone");
    expect(hook.result.current.state).toBe("stopping");
    expect(shell.eventsNamed("overlay-state")).toEqual(["stopping"]);
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(captureCommands()).toEqual(["start_audio_capture", "stop_audio_capture"]);
    expect(shell.callsOf("transcribe_audio")[0].args).toMatchObject({ recordingId: "rec-1", target: "paste" });
    expect(lastCommand()).toBe("hide_recording_overlay");
    expect(logged).toEqual(["[Panel] recording ended by the sound server: server_gone"]);

    // Once stopped, a late second report changes nothing.
    await captureEnds("error");
    await advance(1000);
    expect(captureCommands()).toEqual(["start_audio_capture", "stop_audio_capture"]);
  });

  it("shows the transcription failure when nothing audible was captured before the end", async () => {
    shell.replies.set("stop_audio_capture", { value: { recordingId: null, audible: false, durationMs: 300 } });
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    act(() => hook.result.current.pause());
    await captureEnds("error");
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.transcription_failed");
    expect(shell.commands()).not.toContain("transcribe_audio");
  });

  it("stops at once a capture that ended before its start was answered", async () => {
    const starting = deferred<unknown>();
    shell.replies.set("start_audio_capture", [{ pending: starting }]);
    const { hook } = setup();
    act(() => void hook.result.current.start("prompt", "text"));
    await captureEnds("server_gone");
    await act(async () => starting.resolve(null));
    expect(hook.result.current.state).toBe("stopping");
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(captureCommands()).toEqual(["start_audio_capture", "stop_audio_capture"]);
  });
});

describe("teardown", () => {
  it("cancels a running capture when the panel goes away, and nothing when none runs", async () => {
    const idle = setup();
    idle.hook.unmount();
    expect(shell.commands()).toEqual([]);

    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    hook.unmount();
    expect(captureCommands()).toEqual(["start_audio_capture", "cancel_audio_capture"]);
    // Unmounted: neither the hotkey nor the shell's end reaches the recording.
    await pressHotkey();
    await captureEnds();
    await advance(1000);
    expect(captureCommands()).toEqual(["start_audio_capture", "cancel_audio_capture"]);
  });

  it("cancels a hotkey capture whose start is answered after the panel went away, and hides its overlay", async () => {
    const starting = deferred<unknown>();
    shell.replies.set("start_audio_capture", [{ pending: starting }]);
    const { hook } = setup();
    await pressHotkey({ cursor_x: 5, cursor_y: 6 });
    hook.unmount();
    await act(async () => starting.resolve(null));
    expect(shell.commands()).toEqual(["start_audio_capture", "cancel_audio_capture", "hide_recording_overlay"]);
  });
});
