// Captures the microphone's samples through Web Audio: an AudioWorklet served from the page's
// own origin, or a ScriptProcessor where no worklet can run. The web view's media recorder is
// not used: with real sound servers it may deliver no data at all.
import { logError } from "../lib/logError";
import { withTimeout } from "../lib/withTimeout";
import { CAPTURE_PROCESSOR, type CaptureCommand, type CaptureMessage } from "./captureProtocol";
import workletUrl from "./captureWorklet?worker&url";
import { floatToInt16, hasSound, type PcmRecording } from "./pcm";

export interface PcmCapture {
  // The microphone's node, for the level meter.
  readonly source: AudioNode;
  pause(): void;
  resume(): void;
  // Collects the samples still on their way, then releases the audio context.
  finish(): Promise<PcmRecording>;
}

// An audio context made ready (started, worklet loaded) while the microphone is being opened,
// so the recording begins as soon as the stream is there.
export interface CaptureContext {
  readonly context: AudioContext;
  attach(stream: MediaStream): PcmCapture;
  close(): void;
}

const MODULE_LIMIT_MS = 5000;
const FLUSH_LIMIT_MS = 1000;
const SCRIPT_PROCESSOR_FRAMES = 4096;

interface Collector {
  node: AudioNode;
  command(command: CaptureCommand): void;
  // Resolves once every sample captured so far has been handed over.
  drain(): Promise<void>;
}

async function loadWorklet(context: AudioContext): Promise<boolean> {
  if (typeof AudioWorkletNode === "undefined" || !context.audioWorklet) return false;
  try {
    await withTimeout(context.audioWorklet.addModule(workletUrl), MODULE_LIMIT_MS, "loading the audio worklet");
    return true;
  } catch (e) {
    logError("[Panel] audio worklet unavailable, capturing through a script processor", e);
    return false;
  }
}

function workletCollector(context: AudioContext, keep: (samples: Int16Array) => void): Collector {
  const node = new AudioWorkletNode(context, CAPTURE_PROCESSOR, { numberOfOutputs: 1, outputChannelCount: [1] });
  let drained: (() => void) | null = null;
  node.port.onmessage = (event: MessageEvent<CaptureMessage>) => {
    if (event.data.type === "samples") keep(event.data.samples);
    else drained?.();
  };
  return {
    node,
    command: (command) => node.port.postMessage(command),
    drain: () =>
      new Promise<void>((resolve) => {
        drained = resolve;
        node.port.postMessage("flush" satisfies CaptureCommand);
      }),
  };
}

function scriptCollector(context: AudioContext, keep: (samples: Int16Array) => void): Collector {
  const node = context.createScriptProcessor(SCRIPT_PROCESSOR_FRAMES, 1, 1);
  let paused = false;
  node.onaudioprocess = (event) => {
    if (paused) return;
    const input = event.inputBuffer.getChannelData(0);
    const samples = new Int16Array(input.length);
    for (let i = 0; i < input.length; i++) samples[i] = floatToInt16(input[i]);
    keep(samples);
  };
  return {
    node,
    command: (command) => {
      if (command !== "flush") paused = command === "pause";
    },
    drain: () => Promise.resolve(),
  };
}

export async function openCaptureContext(): Promise<CaptureContext> {
  const context = new AudioContext();
  const close = () => {
    context.close().catch(() => {});
  };
  try {
    // Not awaited: the web view may hold a context back until a microphone feeds it. One
    // that never starts only means no samples, which the stop reports.
    context.resume().catch(() => {});
    const worklet = await loadWorklet(context);
    return {
      context,
      close,
      attach(stream) {
        const recording: PcmRecording = { chunks: [], frames: 0, sampleRate: context.sampleRate, audible: false };
        const keep = (samples: Int16Array) => {
          recording.chunks.push(samples);
          recording.frames += samples.length;
          if (!recording.audible) recording.audible = hasSound(samples);
        };
        const collector = worklet ? workletCollector(context, keep) : scriptCollector(context, keep);
        const source = context.createMediaStreamSource(stream);
        source.connect(collector.node);
        // Only nodes that lead to the destination are rendered; they write silence.
        collector.node.connect(context.destination);
        context.resume().catch(() => {});
        return {
          source,
          pause: () => collector.command("pause"),
          resume: () => collector.command("resume"),
          async finish() {
            try {
              await withTimeout(collector.drain(), FLUSH_LIMIT_MS, "collecting the last samples").catch(() => {});
              source.disconnect();
              collector.node.disconnect();
            } finally {
              close();
            }
            return recording;
          },
        };
      },
    };
  } catch (e) {
    close();
    throw e;
  }
}
