import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";

// The worklet's processor, run outside an audio thread: its port is a plain recorder.
type Posted = { type: string; samples?: Int16Array };
let Processor: new () => { port: { onmessage: (e: { data: string }) => void; posted: Posted[] }; process(inputs: Float32Array[][], outputs?: Float32Array[][]): boolean };

beforeAll(async () => {
  class FakeWorkletProcessor {
    port = {
      onmessage: null as unknown,
      posted: [] as Posted[],
      postMessage(message: Posted) {
        this.posted.push(message);
      },
    };
  }
  vi.stubGlobal("AudioWorkletProcessor", FakeWorkletProcessor);
  vi.stubGlobal("registerProcessor", (name: string, processor: typeof Processor) => {
    expect(name).toBe("pcm-capture");
    Processor = processor;
  });
  await import("../../src/audio/captureWorklet");
});
afterEach(() => vi.unstubAllGlobals());

const quantum = (...values: number[]) => Float32Array.from(values);
const samples = (posted: Posted[]) => posted.flatMap((m) => (m.type === "samples" ? Array.from(m.samples!) : []));

describe("capture worklet", () => {
  it("mixes the channels to mono 16-bit, skips paused quanta, and hands the rest over on flush", () => {
    const processor = new Processor();
    const { port } = processor;
    expect(processor.process([[quantum(0.5, -1), quantum(0.5, 0)]])).toBe(true);
    port.onmessage({ data: "pause" });
    processor.process([[quantum(0.25, 0.25)]]);
    port.onmessage({ data: "resume" });
    // An input whose data does not flow yet has no channels: silence as long as the output.
    processor.process([[]], [[new Float32Array(2)]]);
    processor.process([[quantum(1.5)]]);
    expect(port.posted).toEqual([]);

    port.onmessage({ data: "flush" });
    expect(samples(port.posted)).toEqual([16383, -16384, 0, 0, 32767]);
    expect(port.posted[port.posted.length - 1]).toEqual({ type: "flushed" });
  });

  it("posts full batches while recording", () => {
    const processor = new Processor();
    for (let i = 0; i < 33; i++) processor.process([[new Float32Array(128).fill(0.5)]]);
    // 4096 frames a batch: the 33rd quantum waits for the next batch or a flush.
    expect(processor.port.posted.map((m) => m.samples?.length)).toEqual([4096]);
    processor.port.onmessage({ data: "flush" });
    expect(samples(processor.port.posted)).toHaveLength(33 * 128);
  });
});
