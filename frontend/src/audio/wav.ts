// Mono 16-bit PCM WAV: what the backend's speech connection accepts.
import { floatToInt16, int16ToFloat, type PcmRecording } from "./pcm";

export { floatToInt16 } from "./pcm";

const HEADER_BYTES = 44;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

function wavWithHeader(frames: number, sampleRate: number): { bytes: Uint8Array; view: DataView } {
  const dataSize = frames * 2;
  const buffer = new ArrayBuffer(HEADER_BYTES + dataSize);
  const view = new DataView(buffer);
  writeAscii(view, 0, "RIFF");
  view.setUint32(4, 36 + dataSize, true);
  writeAscii(view, 8, "WAVE");
  writeAscii(view, 12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  writeAscii(view, 36, "data");
  view.setUint32(40, dataSize, true);
  return { bytes: new Uint8Array(buffer), view };
}

export function encodeWav(samples: Float32Array, sampleRate: number): Uint8Array {
  const { bytes, view } = wavWithHeader(samples.length, sampleRate);
  let offset = HEADER_BYTES;
  for (let i = 0; i < samples.length; i++, offset += 2) {
    view.setInt16(offset, floatToInt16(samples[i]), true);
  }
  return bytes;
}

export function encodeWavInt16(recording: PcmRecording): Uint8Array {
  const { bytes, view } = wavWithHeader(recording.frames, recording.sampleRate);
  let offset = HEADER_BYTES;
  for (const chunk of recording.chunks) {
    for (let i = 0; i < chunk.length; i++, offset += 2) view.setInt16(offset, chunk[i], true);
  }
  return bytes;
}

// Renders the samples through a one-channel offline context at the new rate.
async function resample(recording: PcmRecording, sampleRate: number): Promise<Float32Array> {
  const frames = Math.ceil((recording.frames / recording.sampleRate) * sampleRate);
  const offline = new OfflineAudioContext(1, frames, sampleRate);
  const input = offline.createBuffer(1, recording.frames, recording.sampleRate);
  const data = input.getChannelData(0);
  let at = 0;
  for (const chunk of recording.chunks) {
    for (let i = 0; i < chunk.length; i++) data[at++] = int16ToFloat(chunk[i]);
  }
  const source = offline.createBufferSource();
  source.buffer = input;
  source.connect(offline.destination);
  source.start(0);
  const rendered = await offline.startRendering();
  return rendered.getChannelData(0);
}

// The captured samples as WAV at the given rate (the captured rate when none is given).
export async function toWav(recording: PcmRecording, sampleRate?: number): Promise<Uint8Array> {
  if (recording.frames === 0) throw new Error("no audio was captured");
  if (!sampleRate || sampleRate <= 0 || sampleRate === recording.sampleRate) return encodeWavInt16(recording);
  return encodeWav(await resample(recording, sampleRate), sampleRate);
}
