import { afterEach, describe, expect, it, vi } from "vitest";
import { openCaptureContext } from "../../src/audio/pcmCapture";

// A web view whose audio context cannot run worklets (none at all, or a module that fails to load).
function installContext(worklet: "none" | "failing") {
  const made = { processors: [] as { onaudioprocess: ((e: unknown) => void) | null; connectedTo: unknown[] }[], closed: 0 };
  class FakeAudioContext {
    sampleRate = 44100;
    destination = {};
    audioWorklet = worklet === "none" ? undefined : { addModule: () => Promise.reject(new Error("module refused")) };
    resume = async () => {};
    close = async () => {
      made.closed++;
    };
    createMediaStreamSource = () => ({ connect: () => {}, disconnect: () => {} });
    createScriptProcessor(frames: number, inputs: number, outputs: number) {
      expect([frames, inputs, outputs]).toEqual([4096, 1, 1]);
      const node = { onaudioprocess: null, connectedTo: [] as unknown[], connect: (n: unknown) => node.connectedTo.push(n), disconnect: () => {} };
      made.processors.push(node);
      return node;
    }
  }
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("AudioWorkletNode", worklet === "none" ? undefined : class {});
  return made;
}

const buffer = (...values: number[]) => ({ inputBuffer: { getChannelData: () => Float32Array.from(values) } });

describe("capture without a worklet", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("falls back to a script processor that keeps 16-bit samples and drops paused audio", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    for (const worklet of ["none", "failing"] as const) {
      const made = installContext(worklet);
      const capture = (await openCaptureContext()).attach({} as MediaStream);
      const [processor] = made.processors;
      expect(processor.connectedTo, worklet).toHaveLength(1);
      processor.onaudioprocess!(buffer(0.5, -1));
      capture.pause();
      processor.onaudioprocess!(buffer(0.25));
      capture.resume();
      processor.onaudioprocess!(buffer(1));
      const recording = await capture.finish();
      expect(recording.sampleRate, worklet).toBe(44100);
      expect(recording.frames, worklet).toBe(3);
      expect(recording.audible, worklet).toBe(true);
      expect(recording.chunks.flatMap((c) => Array.from(c)), worklet).toEqual([16383, -32768, 32767]);
      expect(made.closed, worklet).toBe(1);
    }
    expect(logged.mock.calls.map((c) => String(c[0]))).toEqual([
      "[Panel] audio worklet unavailable, capturing through a script processor: module refused",
    ]);
  });
});
