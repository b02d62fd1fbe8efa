import { afterEach, describe, expect, it, vi } from "vitest";
import { encodeWav, toWav } from "../../src/audio/wav";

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

// Decoding and resampling belong to the web view; these fakes record what toWav asks of them.
interface FakeBuffer {
  sampleRate: number;
  duration: number;
  channels: Float32Array[];
  getChannelData(i: number): Float32Array;
}

function fakeBuffer(sampleRate: number, frames: number, channels: number, value: number): FakeBuffer {
  const data = Array.from({ length: channels }, (_, c) => new Float32Array(frames).fill(c === 0 ? value : -value));
  return { sampleRate, duration: frames / sampleRate, channels: data, getChannelData: (i) => data[i] };
}

function installAudio(decoded: FakeBuffer | Error) {
  const log = { closed: 0, offline: [] as { channels: number; frames: number; rate: number; startedAt?: number; fed?: unknown }[] };
  class FakeAudioContext {
    decodeAudioData = vi.fn(async () => {
      if (decoded instanceof Error) throw decoded;
      return decoded;
    });
    close = vi.fn(async () => {
      log.closed++;
    });
  }
  class FakeOfflineAudioContext {
    destination = {};
    record: (typeof log.offline)[number];
    constructor(channels: number, frames: number, rate: number) {
      this.record = { channels, frames, rate };
      log.offline.push(this.record);
    }
    createBufferSource() {
      const record = this.record;
      return {
        buffer: null as unknown,
        connect: () => {},
        start(at: number) {
          record.startedAt = at;
          record.fed = this.buffer;
        },
      };
    }
    async startRendering() {
      return fakeBuffer(this.record.rate, this.record.frames, this.record.channels, 0.5);
    }
  }
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.stubGlobal("OfflineAudioContext", FakeOfflineAudioContext);
  return log;
}

const recording = () => ({ arrayBuffer: async () => new ArrayBuffer(8) }) as unknown as Blob;

describe("conversion of a recording to WAV", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("resamples to the requested rate through a one-channel offline render only when the rates differ", async () => {
    const cases = [
      { name: "1 s stereo at 48 kHz to 16 kHz", decoded: [48000, 48000, 2], rate: 16000, offline: { channels: 1, frames: 16000, rate: 16000 }, length: 44 + 32000, headerRate: 16000 },
      { name: "partial frame rounds up", decoded: [44100, 44101, 1], rate: 16000, offline: { channels: 1, frames: 16001, rate: 16000 }, length: 44 + 32002, headerRate: 16000 },
      { name: "same rate keeps the decoded samples", decoded: [16000, 800, 1], rate: 16000, offline: null, length: 44 + 1600, headerRate: 16000 },
    ];
    for (const c of cases) {
      const [rate, frames, channels] = c.decoded;
      const decoded = fakeBuffer(rate, frames, channels, 0.25);
      const log = installAudio(decoded);
      const wav = await toWav(recording(), c.rate);
      expect(wav.length, c.name).toBe(c.length);
      expect(header(wav).rate, c.name).toBe(c.headerRate);
      if (c.offline) {
        expect(log.offline, c.name).toEqual([{ ...c.offline, startedAt: 0, fed: decoded }]);
      } else {
        expect(log.offline, c.name).toEqual([]);
        // Channel 0 of the decoded audio: 0.25 -> 8191.
        expect(new DataView(wav.buffer).getInt16(44, true), c.name).toBe(8191);
      }
      expect(log.closed, c.name).toBe(1);
      vi.unstubAllGlobals();
    }
  });

  it("closes its audio context when decoding fails and passes the failure on", async () => {
    const log = installAudio(new Error("undecodable"));
    await expect(toWav(recording(), 16000)).rejects.toThrow("undecodable");
    expect(log.closed).toBe(1);
  });
});
