import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  useAudioRecording,
  type AudioRecordingOptions,
} from "../../src/audio/useAudioRecording";

// ---- fake bridge --------------------------------------------------------------------------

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

class FakeBridge {
  calls: { command: string; args?: Record<string, unknown> }[] = [];
  events: { event: string; payload: unknown }[] = [];
  windowOps: string[] = [];
  // Per command: a value, a failure, or a deferred reply the test settles.
  replies = new Map<string, { fail?: string; pending?: Deferred<unknown>; value?: unknown }>();

  install() {
    vi.stubGlobal("__KORVALA__", {
      invoke: (command: string, args?: Record<string, unknown>) => {
        this.calls.push({ command, args });
        const reply = this.replies.get(command);
        if (reply?.pending) return reply.pending.promise;
        if (reply?.fail) return Promise.reject(reply.fail);
        return Promise.resolve(reply?.value ?? {});
      },
      emit: (event: string, payload?: unknown) => {
        this.events.push({ event, payload });
        return Promise.resolve();
      },
      listen: () => Promise.resolve(() => {}),
      openUrl: () => Promise.resolve(),
      window: {
        label: "main",
        minimize: () => {
          this.windowOps.push("minimize");
          return Promise.resolve();
        },
      },
    });
  }

  commands() {
    return this.calls.map((c) => c.command);
  }
  call(command: string) {
    return this.calls.find((c) => c.command === command);
  }
  eventsNamed(event: string) {
    return this.events.filter((e) => e.event === event);
  }
}

// ---- fake media -------------------------------------------------------------------------

class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

class FakeStream {
  tracks = [new FakeTrack()];
  getTracks() {
    return this.tracks;
  }
}

// The capture worklet's node: records the page's commands; the test delivers samples through it.
class FakeWorkletNode {
  static instances: FakeWorkletNode[] = [];
  static failConstruction = false;
  commands: string[] = [];
  connectedTo: unknown[] = [];
  disconnected = false;
  // Samples the worklet still holds; handed over on "flush".
  pending: number[] = [];
  answersFlush = true;
  port = {
    onmessage: null as ((event: { data: unknown }) => void) | null,
    postMessage: (command: string) => {
      this.commands.push(command);
      if (command === "flush" && this.answersFlush) {
        void Promise.resolve().then(() => {
          if (this.pending.length) this.send(this.pending.splice(0));
          this.port.onmessage?.({ data: { type: "flushed" } });
        });
      }
    },
  };
  constructor(
    public context: FakeAudioContext,
    public name: string,
  ) {
    if (FakeWorkletNode.failConstruction) throw new Error("worklet unavailable");
    FakeWorkletNode.instances.push(this);
  }
  send(samples: number[]) {
    this.port.onmessage?.({ data: { type: "samples", samples: Int16Array.from(samples) } });
  }
  deliver(frames: number, value = 8192) {
    act(() => this.send(new Array(frames).fill(value)));
  }
  connect(node: unknown) {
    this.connectedTo.push(node);
  }
  disconnect() {
    this.disconnected = true;
  }
}

// Shared by the level meter's and the converter's audio contexts.
const audio = {
  contexts: [] as FakeAudioContext[],
  bins: 0,
  contextRate: 48000,
  modules: [] as string[],
  offlineRates: [] as number[],
  // A render that never settles, as the web view's may not.
  renderHangs: false,
};

class FakeAudioContext {
  closed = false;
  sampleRate = audio.contextRate;
  destination = { name: "destination" };
  audioWorklet = {
    addModule: async (url: string) => {
      audio.modules.push(url);
    },
  };
  analysers: { fftSize: number; frequencyBinCount: number }[] = [];
  constructor() {
    audio.contexts.push(this);
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    this.closed = true;
    return Promise.resolve();
  }
  createAnalyser() {
    const analyser = {
      fftSize: 2048,
      get frequencyBinCount() {
        return this.fftSize / 2;
      },
      getByteFrequencyData: (bins: Uint8Array) => bins.fill(audio.bins),
    };
    this.analysers.push(analyser);
    return analyser;
  }
  createMediaStreamSource() {
    return { connect: () => {}, disconnect: () => {} };
  }
}

class FakeOfflineAudioContext {
  destination = {};
  constructor(
    _channels: number,
    public frames: number,
    public rate: number,
  ) {
    audio.offlineRates.push(rate);
  }
  createBuffer(_channels: number, frames: number) {
    const data = new Float32Array(frames);
    return { getChannelData: () => data };
  }
  createBufferSource() {
    return { buffer: null, connect: () => {}, start: () => {} };
  }
  startRendering() {
    if (audio.renderHangs) return new Promise(() => {});
    const data = new Float32Array(this.frames).fill(0.5);
    return Promise.resolve({ getChannelData: () => data });
  }
}

// ---- harness ------------------------------------------------------------------------------

let bridge: FakeBridge;
let getUserMedia: ReturnType<typeof vi.fn>;
let streams: FakeStream[];
let logged: string[];

beforeEach(() => {
  vi.useFakeTimers();
  bridge = new FakeBridge();
  bridge.install();
  streams = [];
  getUserMedia = vi.fn(async () => {
    const stream = new FakeStream();
    streams.push(stream);
    return stream;
  });
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { getUserMedia } });
  FakeWorkletNode.instances = [];
  FakeWorkletNode.failConstruction = false;
  vi.stubGlobal("AudioWorkletNode", FakeWorkletNode);
  Object.assign(audio, { contexts: [], bins: 0, contextRate: 48000, modules: [], offlineRates: [], renderHangs: false });
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("OfflineAudioContext", FakeOfflineAudioContext);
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
    audioSettings: {},
    preferredMicrophoneId: null,
    devices: [],
    refreshDevices: vi.fn(async () => {}),
    getLanguages: () => ({ ...languages }),
    prepareForOutput: vi.fn(async () => restore),
    onPromptText: vi.fn(),
    t: (key: string) => `text of ${key}`,
    ...overrides,
  };
  const hook = renderHook(() => useAudioRecording(opts));
  return { hook, opts, languages, restore };
}

const advance = (ms: number) => act(async () => {
  await vi.advanceTimersByTimeAsync(ms);
});
const pressHotkey = (detail: unknown) => act(async () => {
  window.dispatchEvent(new CustomEvent("hotkey-start-recording", { detail }));
  await vi.advanceTimersByTimeAsync(0);
});

const capture = () => FakeWorkletNode.instances[FakeWorkletNode.instances.length - 1];

const lastCommand = () => bridge.commands()[bridge.calls.length - 1];

function sentWav() {
  const args = bridge.call("transcribe_audio")?.args;
  const bytes = Uint8Array.from(args?.audioData as number[]);
  return { args, bytes, view: new DataView(bytes.buffer) };
}

// ---- tests --------------------------------------------------------------------------------

describe("hotkey recording", () => {
  it("starts on the first press, stops on the second after the grace period and ignores a third while processing", async () => {
    const transcription = deferred<unknown>();
    bridge.replies.set("transcribe_audio", { pending: transcription });
    const { hook, opts, languages, restore } = setup();

    await pressHotkey({ action_id: "a1", execution_mode: "paste", cursor_x: 640, cursor_y: "oops" });
    expect(hook.result.current.state).toBe("recording");
    expect(hook.result.current.source).toBe("action");
    expect(hook.result.current.target).toBe("paste");
    expect(bridge.call("show_recording_overlay")?.args).toEqual({ cursorX: 640, cursorY: 0 });
    expect(bridge.windowOps).toEqual(["minimize"]);
    // The worklet module comes from the page's own origin and feeds the destination.
    expect(audio.modules).toHaveLength(1);
    expect(new URL(audio.modules[0], location.href).origin).toBe(location.origin);
    const node = capture();
    expect(node.name).toBe("pcm-capture");
    expect(node.connectedTo).toEqual([node.context.destination]);
    node.deliver(24000);

    audio.bins = 51;
    await advance(100);
    const levels = bridge.eventsNamed("overlay-amplitude").map((e) => e.payload);
    expect(levels).toEqual([{ level: 0.2 }, { level: 0.2 }]);
    expect(audio.contexts[0].analysers[0].fftSize).toBe(256);

    // Languages are the ones chosen when stop is pressed.
    languages.input = "all";
    languages.output = "de";
    await pressHotkey({ execution_mode: "paste" });
    expect(hook.result.current.state).toBe("stopping");
    expect(bridge.eventsNamed("overlay-state").map((e) => e.payload)).toEqual(["stopping"]);
    // The grace period is recorded too.
    node.deliver(20000);
    await advance(700);
    expect(node.commands).toEqual([]);
    expect(streams[0].tracks[0].stopped).toBe(false);

    node.pending = new Array(4000).fill(8192);
    await advance(50);
    expect(node.commands).toEqual(["flush"]);
    expect(node.disconnected).toBe(true);
    expect(hook.result.current.state).toBe("processing");
    expect(bridge.eventsNamed("overlay-state").map((e) => e.payload)).toEqual(["stopping", "processing"]);
    expect(bridge.commands()).toContain("set_overlay_processing");
    expect(streams[0].tracks[0].stopped).toBe(true);
    expect(opts.prepareForOutput).toHaveBeenCalledTimes(1);
    expect(restore).not.toHaveBeenCalled();

    const { args, bytes, view } = sentWav();
    expect({ ...args, audioData: undefined }).toEqual({
      audioData: undefined,
      target: "paste",
      language: "",
      outputLanguage: "de",
    });
    expect(String.fromCharCode(...bytes.subarray(0, 4))).toBe("RIFF");
    expect(view.getUint32(24, true)).toBe(16000);
    expect(bytes.length).toBe(44 + 32000);
    expect(audio.offlineRates).toEqual([16000]);

    // The level timer is gone with the stop.
    const levelCount = bridge.eventsNamed("overlay-amplitude").length;
    await advance(500);
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(levelCount);

    await pressHotkey({ execution_mode: "clipboard", cursor_x: 1, cursor_y: 1 });
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(bridge.calls.filter((c) => c.command === "show_recording_overlay")).toHaveLength(1);
    expect(hook.result.current.state).toBe("processing");

    await act(async () => {
      transcription.resolve({ result: "Hallo" });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(restore).toHaveBeenCalledTimes(1);
    expect(lastCommand()).toBe("hide_recording_overlay");
    expect(hook.result.current.state).toBe("idle");
    expect(opts.onPromptText).not.toHaveBeenCalled();
    expect(audio.contexts.every((c) => c.closed)).toBe(true);
    expect(hook.result.current.error).toBeNull();
  });

  it("stops a paused recording on the second press and targets the clipboard for copy-only hotkeys", async () => {
    const { hook, opts } = setup();
    await pressHotkey({ execution_mode: "clipboard" });
    expect(bridge.call("show_recording_overlay")?.args).toEqual({ cursorX: 0, cursorY: 0 });
    capture().deliver(4800);
    act(() => hook.result.current.pause());
    expect(hook.result.current.state).toBe("paused");
    expect(capture().commands).toEqual(["pause"]);
    act(() => hook.result.current.resume());
    act(() => hook.result.current.pause());
    expect(capture().commands).toEqual(["pause", "resume", "pause"]);

    await pressHotkey({ execution_mode: "clipboard" });
    expect(hook.result.current.state).toBe("stopping");
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(sentWav().args?.target).toBe("clipboard");
    expect(opts.prepareForOutput).not.toHaveBeenCalled();
  });

  it("records even when the overlay and the minimise fail", async () => {
    bridge.replies.set("show_recording_overlay", { fail: "no overlay" });
    const { hook } = setup();
    vi.stubGlobal("__KORVALA__", {
      ...window.__KORVALA__!,
      window: { label: "main", minimize: () => Promise.reject("no window manager") },
    });
    await pressHotkey({ execution_mode: "paste" });
    expect(hook.result.current.state).toBe("recording");
    expect(logged).toEqual(["[Panel] overlay show failed: no overlay", "[Panel] minimize failed: no window manager"]);
  });
});

describe("starting a recording", () => {
  it("reports a refused microphone, stays idle and hides the overlay of an action recording", async () => {
    getUserMedia.mockRejectedValueOnce(new Error("Permission denied"));
    const { hook } = setup();
    await pressHotkey({ execution_mode: "paste" });
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(logged).toEqual(["Failed to start recording: Permission denied"]);
    expect(bridge.commands()).toEqual(["show_recording_overlay", "hide_recording_overlay"]);
    expect(audio.contexts.every((c) => c.closed)).toBe(true);
    await advance(10000);
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(0);

    // The next start clears the line.
    await act(() => hook.result.current.start("prompt", "text"));
    expect(hook.result.current.state).toBe("recording");
    expect(hook.result.current.error).toBeNull();
  });

  it("releases the microphone and the level timer when the capture cannot be set up", async () => {
    FakeWorkletNode.failConstruction = true;
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(streams[0].tracks[0].stopped).toBe(true);
    await advance(200);
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(0);
    expect(audio.contexts.every((c) => c.closed)).toBe(true);
    // A prompt recording never touches the overlay.
    expect(bridge.commands()).toEqual([]);
  });

  it("asks for the preferred microphone only while it is listed, with the audio switches", async () => {
    const settings = { noise_suppression: true };
    const cases = [
      { name: "plugged in", devices: [{ deviceId: "usb-1", label: "USB" }], deviceId: { exact: "usb-1" } },
      { name: "unplugged", devices: [{ deviceId: "builtin", label: "Built-in" }], deviceId: undefined },
    ];
    for (const c of cases) {
      getUserMedia.mockClear();
      const { hook, opts } = setup({ audioSettings: settings, preferredMicrophoneId: "usb-1", devices: c.devices });
      await act(() => hook.result.current.start("prompt", "text"));
      expect(hook.result.current.state, c.name).toBe("recording");
      expect(hook.result.current.error, c.name).toBeNull();
      expect(getUserMedia.mock.calls[0][0], c.name).toEqual({
        audio: { noiseSuppression: true, echoCancellation: false, autoGainControl: true, ...(c.deviceId ? { deviceId: c.deviceId } : {}) },
      });
      expect(opts.refreshDevices, c.name).toHaveBeenCalledTimes(1);
      hook.unmount();
    }
  });

  it("starts as soon as the microphone is open, even while the web view holds the audio context back", async () => {
    vi.spyOn(FakeAudioContext.prototype, "resume").mockReturnValue(new Promise<void>(() => {}));
    const { hook } = setup();
    act(() => {
      void hook.result.current.start("prompt", "text");
    });
    await advance(0);
    expect(hook.result.current.state).toBe("recording");
  });

  it("ignores a second start while the first is still waiting for the microphone", async () => {
    const permission = deferred<FakeStream>();
    getUserMedia.mockImplementationOnce(() => permission.promise);
    const { hook } = setup();
    let first!: Promise<void>;
    act(() => {
      first = hook.result.current.start("action", "paste");
    });
    await act(() => hook.result.current.start("prompt", "text"));
    await pressHotkey({ execution_mode: "paste" });
    await act(async () => {
      permission.resolve(new FakeStream());
      await first;
    });
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    expect(FakeWorkletNode.instances).toHaveLength(1);
    expect(hook.result.current.source).toBe("action");
  });
});

describe("prompt recording", () => {
  it("meters the level but sends no overlay state or commands, and puts the text into the prompt bar", async () => {
    audio.contextRate = 8000;
    const { hook, opts } = setup({ audioSettings: { sample_rate: 8000 } });
    bridge.replies.set("transcribe_audio", { value: { result: "hello there" } });

    await act(() => hook.result.current.start("prompt", "text"));
    capture().deliver(4000, -16384);
    audio.bins = 255;
    await advance(50);
    expect(bridge.eventsNamed("overlay-amplitude").map((e) => e.payload)).toEqual([{ level: 1 }]);

    let stopped!: Promise<void>;
    act(() => {
      stopped = hook.result.current.stop();
    });
    await advance(750);
    await act(() => stopped);

    expect(bridge.eventsNamed("overlay-state")).toEqual([]);
    expect(bridge.commands()).toEqual(["transcribe_audio"]);
    expect(opts.onPromptText).toHaveBeenCalledWith("hello there");
    expect(opts.prepareForOutput).not.toHaveBeenCalled();
    // Same rate: no resampling, the captured samples as they came.
    expect(audio.offlineRates).toEqual([]);
    expect(sentWav().view.getUint32(24, true)).toBe(8000);
    expect(sentWav().bytes.length).toBe(44 + 8000);
    expect(sentWav().view.getInt16(44 + 2 * 3999, true)).toBe(-16384);
    expect(sentWav().args).toMatchObject({ target: "text", language: "de", outputLanguage: "" });
    expect(hook.result.current.state).toBe("idle");
  });

  it("does nothing on stop without a recording, and runs the stop sequence once when stop is pressed twice", async () => {
    const { hook } = setup();
    await act(() => hook.result.current.stop());
    expect(hook.result.current.state).toBe("idle");

    await act(() => hook.result.current.start("prompt", "text"));
    act(() => {
      void hook.result.current.stop();
      void hook.result.current.stop();
    });
    capture().deliver(100);
    await advance(750);
    expect(capture().commands).toEqual(["flush"]);
    expect(bridge.commands()).toEqual(["transcribe_audio"]);
  });
});

describe("stop failures", () => {
  it("shows a transcription failure for 5 s without the backend's text, still restoring and hiding the overlay", async () => {
    bridge.replies.set("transcribe_audio", { fail: "HTTP 401 from provider" });
    const { hook, restore } = setup();
    await pressHotkey({ execution_mode: "paste" });
    capture().deliver(4800);
    await pressHotkey({ execution_mode: "paste" });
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

  it("never hangs: no samples, a worklet that never answers, or a conversion that never finishes", async () => {
    const cases = [
      { name: "no samples", arrange: () => {}, wait: 750, cause: "the microphone delivered no sound" },
      // What the web view delivers from a source that delivers nothing.
      { name: "only digital silence", arrange: () => capture().deliver(48000, 0), wait: 750, cause: "the microphone delivered no sound" },
      {
        name: "samples, then a worklet that never answers the flush",
        arrange: () => {
          capture().deliver(4800);
          capture().answersFlush = false;
          audio.renderHangs = true;
        },
        wait: 750 + 1000 + 5000,
        cause: "converting the recording did not finish within 5000 ms",
      },
    ];
    for (const c of cases) {
      audio.renderHangs = false;
      logged = [];
      bridge.calls = [];
      const { hook, opts } = setup();
      await pressHotkey({ execution_mode: "paste" });
      c.arrange();
      await pressHotkey({ execution_mode: "paste" });
      await advance(c.wait - 1);
      expect(hook.result.current.state, c.name).not.toBe("idle");
      await advance(1);

      expect(hook.result.current.state, c.name).toBe("idle");
      expect(bridge.commands(), c.name).not.toContain("transcribe_audio");
      expect(opts.prepareForOutput, c.name).not.toHaveBeenCalled();
      expect(logged, c.name).toEqual([`[Panel] Recording post-processing failed: ${c.cause}`]);
      expect(lastCommand(), c.name).toBe("hide_recording_overlay");
      expect(hook.result.current.error, c.name).toBe("text of error.transcription_failed");

      // The next press starts a new recording.
      await pressHotkey({ execution_mode: "paste" });
      expect(hook.result.current.state, c.name).toBe("recording");
      expect(getUserMedia, c.name).toHaveBeenCalledTimes(2);
      hook.unmount();
      getUserMedia.mockClear();
    }
  });

  it("logs failures of the restore and of hiding the overlay", async () => {
    bridge.replies.set("hide_recording_overlay", { fail: "overlay gone" });
    const restore = vi.fn(async () => {
      throw new Error("window gone");
    });
    const { hook } = setup({ prepareForOutput: async () => restore });
    await pressHotkey({ execution_mode: "paste" });
    capture().deliver(4800);
    await pressHotkey({ execution_mode: "paste" });
    await advance(750);
    expect(hook.result.current.state).toBe("idle");
    expect(logged).toEqual(["[Panel] cleanup failed: window gone", "[Panel] failed to hide overlay: overlay gone"]);
  });
});

describe("teardown", () => {
  it("stops the level timer when the panel goes away", async () => {
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    await advance(100);
    const count = bridge.eventsNamed("overlay-amplitude").length;
    hook.unmount();
    await advance(500);
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(count);
    // Unmounted: the hotkey no longer reaches the capture.
    await pressHotkey({ execution_mode: "paste" });
    expect(capture().commands).toEqual([]);
  });
});
