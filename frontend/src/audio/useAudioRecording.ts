// Placeholder until audio capture is written.
export type RecordingState = "idle" | "recording" | "paused" | "stopping" | "processing";
export type RecordingSource = "prompt" | "action";
export type RecordingTarget = "text" | "clipboard" | "paste";

export interface AudioRecordingOptions {
  audioSettings: Record<string, unknown> | null | undefined;
  devices: { deviceId: string; label: string }[];
  refreshDevices: () => Promise<void>;
  getLanguages: () => { input: string; output: string };
  prepareForOutput: () => Promise<() => Promise<void>>;
  onPromptText: (text: string) => void;
  t: (key: string) => string;
}

export interface AudioRecording {
  state: RecordingState;
  source: RecordingSource;
  target: RecordingTarget;
  error: string | null;
  start(source: RecordingSource, target: RecordingTarget): Promise<void>;
  pause(): void;
  resume(): void;
  stop(): Promise<void>;
}

export function useAudioRecording(_opts: AudioRecordingOptions): AudioRecording {
  return {
    state: "idle",
    source: "prompt",
    target: "text",
    error: null,
    start: async () => {},
    pause: () => {},
    resume: () => {},
    stop: async () => {},
  };
}
