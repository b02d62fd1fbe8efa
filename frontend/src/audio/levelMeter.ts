// Input level for the recording overlay, from the analyser's byte frequency data so the
// page does no per-sample work.

export const LEVEL_INTERVAL_MS = 50;
const FFT_SIZE = 256;

export interface LevelMeter {
  stop(): void;
}

// Mean of the bins scaled to 0..1.
export function levelOf(bins: Uint8Array): number {
  if (bins.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < bins.length; i++) sum += bins[i];
  return sum / bins.length / 255;
}

// Meters the microphone's node in the recording's audio context (the capture closes it).
export function startLevelMeter(
  context: BaseAudioContext,
  input: AudioNode,
  onLevel: (level: number) => void,
): LevelMeter {
  const analyser = context.createAnalyser();
  analyser.fftSize = FFT_SIZE;
  input.connect(analyser);
  const bins = new Uint8Array(analyser.frequencyBinCount);
  const timer = setInterval(() => {
    analyser.getByteFrequencyData(bins);
    onLevel(levelOf(bins));
  }, LEVEL_INTERVAL_MS);
  return {
    stop() {
      clearInterval(timer);
    },
  };
}
