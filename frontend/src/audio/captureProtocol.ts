// Messages between the page and the capture worklet.

export const CAPTURE_PROCESSOR = "pcm-capture";
// About 85 ms at 48 kHz: few messages, little audio waiting in the worklet at any time.
export const CAPTURE_BATCH_FRAMES = 4096;

export type CaptureCommand = "pause" | "resume" | "flush";
export type CaptureMessage = { type: "samples"; samples: Int16Array } | { type: "flushed" };
