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

  // An input without channels delivers nothing; those quanta are not part of the recording.
  process(inputs: Float32Array[][]): boolean {
    const channels = inputs[0];
    if (this.paused || !channels || channels.length === 0) return true;
    const frames = channels[0].length;
    for (let i = 0; i < frames; i++) {
      let sum = 0;
      for (let c = 0; c < channels.length; c++) sum += channels[c][i];
      this.batch[this.filled++] = floatToInt16(sum / channels.length);
      if (this.filled === this.batch.length) this.post();
    }
    return true;
  }
}

scope.registerProcessor(CAPTURE_PROCESSOR, PcmCaptureProcessor);
