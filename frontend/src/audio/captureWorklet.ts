// Runs on the audio rendering thread: turns each render quantum of the microphone into
// mono 16-bit samples and posts them to the page in batches, so the page holds two bytes
// per sample and no float copies.
import { CAPTURE_BATCH_FRAMES, CAPTURE_PROCESSOR, type CaptureCommand, type CaptureMessage } from "./captureProtocol";
import { floatToInt16 } from "./pcm";

interface WorkletPort {
  onmessage: ((event: MessageEvent<CaptureCommand>) => void) | null;
  postMessage(message: CaptureMessage, transfer?: Transferable[]): void;
}
interface WorkletScope {
  AudioWorkletProcessor: new () => { readonly port: WorkletPort };
  registerProcessor(name: string, processor: unknown): void;
}
const scope = globalThis as unknown as WorkletScope;
const RENDER_QUANTUM_FRAMES = 128;

class PcmCaptureProcessor extends scope.AudioWorkletProcessor {
  private batch = new Int16Array(CAPTURE_BATCH_FRAMES);
  private filled = 0;
  private paused = false;

  constructor() {
    super();
    this.port.onmessage = (event) => {
      const command = event.data;
      if (command === "pause") this.paused = true;
      else if (command === "resume") this.paused = false;
      else if (command === "flush") {
        this.post();
        this.port.postMessage({ type: "flushed" });
      }
    };
  }

  private post(): void {
    if (this.filled === 0) return;
    const samples = this.batch.slice(0, this.filled);
    this.port.postMessage({ type: "samples", samples }, [samples.buffer]);
    this.filled = 0;
  }

  // Until the microphone's data flows the input has no channels: that time is silence.
  process(inputs: Float32Array[][], outputs: Float32Array[][]): boolean {
    if (this.paused) return true;
    const channels = inputs[0] ?? [];
    const frames = channels[0]?.length ?? outputs[0]?.[0]?.length ?? RENDER_QUANTUM_FRAMES;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][i];
      this.batch[this.filled++] = channels.length === 0 ? 0 : floatToInt16(sum / channels.length);
      if (this.filled === this.batch.length) this.post();
    }
    return true;
  }
}

scope.registerProcessor(CAPTURE_PROCESSOR, PcmCaptureProcessor);
