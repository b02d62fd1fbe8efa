// Mono 16-bit PCM WAV: what the backend's speech connection accepts.

const HEADER_BYTES = 44;

// Clamped to [-1, 1], scaled asymmetrically so both ends hit the int16 limits, truncated toward zero.
export function floatToInt16(sample: number): number {
  const s = Math.max(-1, Math.min(1, sample));
  const scaled = Math.trunc(s < 0 ? s * 0x8000 : s * 0x7fff);
  return Number.isNaN(scaled) ? 0 : scaled;
}

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

export function encodeWav(samples: Float32Array, sampleRate: number): Uint8Array {
  const dataSize = samples.length * 2;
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
  let offset = HEADER_BYTES;
  for (let i = 0; i < samples.length; i++, offset += 2) {
    view.setInt16(offset, floatToInt16(samples[i]), true);
  }
  return new Uint8Array(buffer);
}

// Decodes the recorded (compressed) audio and writes channel 0 as WAV. When a rate is given and
// differs from the decoded one, the audio is rendered through a one-channel offline context,
// which also mixes the channels down to mono.
export async function toWav(recording: Blob, sampleRate?: number): Promise<Uint8Array> {
  const context = new AudioContext();
  try {
    let buffer = await context.decodeAudioData(await recording.arrayBuffer());
    if (sampleRate && sampleRate > 0 && buffer.sampleRate !== sampleRate) {
      const frames = Math.ceil(buffer.duration * sampleRate);
      const offline = new OfflineAudioContext(1, frames, sampleRate);
      const source = offline.createBufferSource();
      source.buffer = buffer;
      source.connect(offline.destination);
      source.start(0);
      buffer = await offline.startRendering();
    }
    return encodeWav(buffer.getChannelData(0), buffer.sampleRate);
  } finally {
    await context.close().catch(() => {});
  }
}
