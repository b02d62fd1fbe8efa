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

class FakeMediaRecorder extends EventTarget {
  static instances: FakeMediaRecorder[] = [];
  static webmSupported = false;
  static failConstruction = false;
  static isTypeSupported(type: string) {
    return FakeMediaRecorder.webmSupported && type === "audio/webm";
  }

  state: "inactive" | "recording" | "paused" = "inactive";
  mimeType: string;
  stopCalls = 0;

  constructor(
    public stream: FakeStream,
    public options: { mimeType?: string; audioBitsPerSecond?: number },
  ) {
    super();
    if (FakeMediaRecorder.failConstruction) throw new Error("recorder unavailable");
    // Like WebKitGTK: the actual type carries the codec.
    this.mimeType = `${options.mimeType};codecs=fake`;
    FakeMediaRecorder.instances.push(this);
  }
  start() {
    this.state = "recording";
  }
  pause() {
    this.state = "paused";
  }
  resume() {
    this.state = "recording";
  }
  stop() {
    this.stopCalls++;
    this.state = "inactive";
    void Promise.resolve().then(() => {
      const data = new Event("dataavailable") as Event & { data: Blob };
      data.data = new Blob([new Uint8Array([1, 2, 3])]);
      this.dispatchEvent(data);
      this.dispatchEvent(new Event("stop"));
    });
  }
}

// Shared by the level meter's and the converter's audio contexts.
const audio = {
  contexts: [] as FakeAudioContext[],
  bins: 0,
  decodeFails: false,
  decodedRate: 48000,
  decodedFrames: 48000,
  decodedType: "" as string,
  offlineRates: [] as number[],
};

function fakeBuffer(sampleRate: number, frames: number) {
  const data = new Float32Array(frames).fill(0.5);
  return { sampleRate, duration: frames / sampleRate, getChannelData: () => data };
}

class FakeAudioContext {
  closed = false;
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
    return { connect: () => {} };
  }
  async decodeAudioData() {
    if (audio.decodeFails) throw new Error("not audio");
    return fakeBuffer(audio.decodedRate, audio.decodedFrames);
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
  createBufferSource() {
    return { buffer: null, connect: () => {}, start: () => {} };
  }
  async startRendering() {
    return fakeBuffer(this.rate, this.frames);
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
  FakeMediaRecorder.instances = [];
  FakeMediaRecorder.webmSupported = false;
  FakeMediaRecorder.failConstruction = false;
  vi.stubGlobal("MediaRecorder", FakeMediaRecorder);
  Object.assign(audio, { contexts: [], bins: 0, decodeFails: false, decodedRate: 48000, decodedFrames: 48000, offlineRates: [] });
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("OfflineAudioContext", FakeOfflineAudioContext);
  // jsdom's Blob has no arrayBuffer(); the converter only needs some bytes to hand to the decoder.
  if (!Blob.prototype.arrayBuffer) {
    Blob.prototype.arrayBuffer = async function () {
      return new ArrayBuffer(this.size);
    };
  }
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
    const recorder = FakeMediaRecorder.instances[0];
    expect(recorder.options).toEqual({ mimeType: "audio/mp4", audioBitsPerSecond: 128000 });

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
    await advance(700);
    expect(recorder.stopCalls).toBe(0);
    expect(streams[0].tracks[0].stopped).toBe(false);

    await advance(50);
    expect(recorder.stopCalls).toBe(1);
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
    act(() => hook.result.current.pause());
    expect(hook.result.current.state).toBe("paused");
    expect(FakeMediaRecorder.instances[0].state).toBe("paused");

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
    await advance(10000);
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(0);

    // The next start clears the line.
    await act(() => hook.result.current.start("prompt", "text"));
    expect(hook.result.current.state).toBe("recording");
    expect(hook.result.current.error).toBeNull();
  });

  it("releases the microphone and the level timer when the recorder cannot be created", async () => {
    FakeMediaRecorder.failConstruction = true;
    const { hook } = setup();
    await act(() => hook.result.current.start("prompt", "text"));
    expect(hook.result.current.state).toBe("idle");
    expect(hook.result.current.error).toBe("text of error.mic_access");
    expect(streams[0].tracks[0].stopped).toBe(true);
    await advance(200);
    expect(bridge.eventsNamed("overlay-amplitude")).toHaveLength(0);
    expect(audio.contexts[0].closed).toBe(true);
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
    expect(FakeMediaRecorder.instances).toHaveLength(1);
    expect(hook.result.current.source).toBe("action");
  });
});

describe("prompt recording", () => {
  it("meters the level but sends no overlay state or commands, and puts the text into the prompt bar", async () => {
    FakeMediaRecorder.webmSupported = true;
    audio.decodedRate = 8000;
    audio.decodedFrames = 4000;
    const { hook, opts } = setup({ audioSettings: { sample_rate: 8000 } });
    bridge.replies.set("transcribe_audio", { value: { result: "hello there" } });

    await act(() => hook.result.current.start("prompt", "text"));
    expect(FakeMediaRecorder.instances[0].options.mimeType).toBe("audio/webm");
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
    // Same rate: no resampling, written at the decoded rate.
    expect(audio.offlineRates).toEqual([]);
    expect(sentWav().view.getUint32(24, true)).toBe(8000);
    expect(sentWav().bytes.length).toBe(44 + 8000);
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
    await advance(750);
    expect(FakeMediaRecorder.instances[0].stopCalls).toBe(1);
    expect(bridge.commands()).toEqual(["transcribe_audio"]);
  });
});

describe("stop failures", () => {
  it("shows a transcription failure for 5 s without the backend's text, still restoring and hiding the overlay", async () => {
    bridge.replies.set("transcribe_audio", { fail: "HTTP 401 from provider" });
    const { hook, restore } = setup();
    await pressHotkey({ execution_mode: "paste" });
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

  it("sends nothing when the recording cannot be decoded and still returns to idle", async () => {
    audio.decodeFails = true;
    const { hook, opts } = setup();
    await pressHotkey({ execution_mode: "paste" });
    await pressHotkey({ execution_mode: "paste" });
    await advance(750);

    expect(hook.result.current.state).toBe("idle");
    expect(bridge.commands()).not.toContain("transcribe_audio");
    expect(opts.prepareForOutput).not.toHaveBeenCalled();
    expect(logged).toEqual(["[Panel] Recording post-processing failed: not audio"]);
    expect(lastCommand()).toBe("hide_recording_overlay");
    expect(hook.result.current.error).toBeNull();
  });

  it("logs failures of the restore and of hiding the overlay", async () => {
    bridge.replies.set("hide_recording_overlay", { fail: "overlay gone" });
    const restore = vi.fn(async () => {
      throw new Error("window gone");
    });
    const { hook } = setup({ prepareForOutput: async () => restore });
    await pressHotkey({ execution_mode: "paste" });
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
    // Unmounted: the hotkey no longer reaches a recorder.
    await pressHotkey({ execution_mode: "paste" });
    expect(FakeMediaRecorder.instances[0].stopCalls).toBe(0);
  });
});
