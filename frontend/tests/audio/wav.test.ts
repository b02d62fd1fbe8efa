import { afterEach, describe, expect, it, vi } from "vitest";
import { encodeWav, floatToInt16, toWav } from "../../src/audio/wav";

const ascii = (bytes: Uint8Array, offset: number) =>
  String.fromCharCode(...bytes.subarray(offset, offset + 4));

function header(bytes: Uint8Array) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    riff: ascii(bytes, 0),
    riffSize: view.getUint32(4, true),
    wave: ascii(bytes, 8),
    fmt: ascii(bytes, 12),
    fmtSize: view.getUint32(16, true),
    format: view.getUint16(20, true),
    channels: view.getUint16(22, true),
    rate: view.getUint32(24, true),
    byteRate: view.getUint32(28, true),
    blockAlign: view.getUint16(32, true),
    bits: view.getUint16(34, true),
    data: ascii(bytes, 36),
    dataSize: view.getUint32(40, true),
  };
}

describe("WAV encoding", () => {
  it("writes a 44-byte mono 16-bit PCM header with sizes that match the samples", () => {
    const cases = [
      { name: "1 s resampled to 16 kHz", frames: 16000, rate: 16000, length: 44 + 32000, byteRate: 32000 },
      { name: "48 kHz, odd frame count", frames: 4801, rate: 48000, length: 44 + 9602, byteRate: 96000 },
      { name: "no samples", frames: 0, rate: 44100, length: 44, byteRate: 88200 },
    ];
    for (const c of cases) {
      const bytes = encodeWav(new Float32Array(c.frames), c.rate);
      expect(bytes.length, c.name).toBe(c.length);
      expect(header(bytes), c.name).toEqual({
        riff: "RIFF",
        riffSize: 36 + c.frames * 2,
        wave: "WAVE",
        fmt: "fmt ",
        fmtSize: 16,
        format: 1,
        channels: 1,
        rate: c.rate,
        byteRate: c.byteRate,
        blockAlign: 2,
        bits: 16,
        data: "data",
        dataSize: c.frames * 2,
      });
    }
  });

  it("stores each sample clamped, scaled and truncated as little-endian int16 in order", () => {
    const cases: [number, number][] = [
      [1.0, 32767],
      [-1.0, -32768],
      [1.5, 32767],
      [-7, -32768],
      [0.5, 16383],
      [-0.5, -16384],
      [0, 0],
      [0.99999, 32766],
      [-0.00002, 0],
      [0.25, 8191],
    ];
    const bytes = encodeWav(Float32Array.from(cases.map(([input]) => input)), 16000);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const stored = cases.map((_, i) => view.getInt16(44 + i * 2, true));
    expect(stored).toEqual(cases.map(([, expected]) => expected));
  });
});

// Resampling belongs to the web view; this fake records what toWav asks of it and renders a constant.
function installOffline() {
  const log = { offline: [] as { channels: number; frames: number; rate: number; input?: number[]; inputRate?: number; startedAt?: number }[] };
  class FakeOfflineAudioContext {
    destination = {};
    record: (typeof log.offline)[number];
    constructor(channels: number, frames: number, rate: number) {
      this.record = { channels, frames, rate };
      log.offline.push(this.record);
    }
    createBuffer(_channels: number, frames: number, rate: number) {
      const data = new Float32Array(frames);
      this.record.inputRate = rate;
      return { getChannelData: () => data, data };
    }
    createBufferSource() {
      const record = this.record;
      return {
        buffer: null as unknown as { data: Float32Array },
        connect: () => {},
        start(at: number) {
          record.startedAt = at;
          record.input = Array.from(this.buffer.data);
        },
      };
    }
    async startRendering() {
      const data = new Float32Array(this.record.frames).fill(0.5);
      return { getChannelData: () => data };
    }
  }
  vi.stubGlobal("OfflineAudioContext", FakeOfflineAudioContext);
  return log;
}

const pcm = (sampleRate: number, ...chunks: number[][]) => ({
  chunks: chunks.map((c) => Int16Array.from(c)),
  frames: chunks.reduce((n, c) => n + c.length, 0),
  sampleRate,
  audible: true,
});

const samplesOf = (wav: Uint8Array) => {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  return Array.from({ length: (wav.length - 44) / 2 }, (_, i) => view.getInt16(44 + i * 2, true));
};

describe("conversion of captured samples to WAV", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("writes the samples as captured when the rate matches, joining the chunks in order", async () => {
    const log = installOffline();
    for (const rate of [16000, undefined]) {
      const wav = await toWav(pcm(16000, [1, -2, 32767], [-32768, 0]), rate);
      expect(header(wav).rate).toBe(16000);
      expect(samplesOf(wav)).toEqual([1, -2, 32767, -32768, 0]);
    }
    expect(log.offline).toEqual([]);
  });

  it("resamples through a one-channel offline render sized to the recording's length", async () => {
    const cases = [
      { name: "1 s at 48 kHz to 16 kHz", from: 48000, frames: 48000, rate: 16000, rendered: 16000 },
      { name: "a partial frame rounds up", from: 44100, frames: 44101, rate: 16000, rendered: 16001 },
    ];
    for (const c of cases) {
      const log = installOffline();
      const wav = await toWav(pcm(c.from, new Array(c.frames).fill(16384)), c.rate);
      expect(wav.length, c.name).toBe(44 + c.rendered * 2);
      expect(header(wav).rate, c.name).toBe(c.rate);
      const { input, ...render } = log.offline[0];
      expect(render, c.name).toEqual({ channels: 1, frames: c.rendered, rate: c.rate, inputRate: c.from, startedAt: 0 });
      expect(input?.length, c.name).toBe(c.frames);
      // The rendered 0.5 becomes 16383.
      expect(samplesOf(wav)[0], c.name).toBe(16383);
    }
    // The samples go in as the floats they were made from.
    const log = installOffline();
    await toWav(pcm(8000, [32767, -32768, 0, 16383]), 16000);
    expect(log.offline[0].input?.map((x) => floatToInt16(x))).toEqual([32767, -32768, 0, 16383]);
  });

  it("fails when nothing was captured", async () => {
    const log = installOffline();
    await expect(toWav(pcm(48000), 16000)).rejects.toThrow("no audio was captured");
    expect(log.offline).toEqual([]);
  });
});
