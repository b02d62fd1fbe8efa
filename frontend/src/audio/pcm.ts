// 16-bit sample conversion shared by the capture worklet and the WAV writer.

// Clamped to [-1, 1], scaled asymmetrically so both ends hit the int16 limits, truncated toward zero.
export function floatToInt16(sample: number): number {
  const s = Math.max(-1, Math.min(1, sample));
  const scaled = Math.trunc(s < 0 ? s * 0x8000 : s * 0x7fff);
  return Number.isNaN(scaled) ? 0 : scaled;
}

// The inverse of floatToInt16's scaling, for audio that has to pass through Web Audio again.
export function int16ToFloat(sample: number): number {
  return sample < 0 ? sample / 0x8000 : sample / 0x7fff;
}

// Mono 16-bit samples in arrival order at the rate they were captured. A source that delivers
// nothing still yields samples, all of them exactly 0: `audible` tells the two apart.
export interface PcmRecording {
  chunks: Int16Array[];
  frames: number;
  sampleRate: number;
  audible: boolean;
}

export function hasSound(samples: Int16Array): boolean {
  for (let i = 0; i < samples.length; i++) if (samples[i] !== 0) return true;
  return false;
}
