// Text rules of the history tab.

export interface HistoryEntry {
  action_id: string;
  action_name?: string;
  timestamp: number;
  duration: number;
  input_preview?: string;
  output_preview?: string;
  model_id?: string;
  status?: string;
  image_base64?: string;
  audio_base64?: string;
}

export const DEFAULT_MAX_ENTRIES = 15;

// What the input keeps while typing: digits only, at most three.
export function acceptsMaxEntriesDraft(text: string): boolean {
  return /^\d{0,3}$/.test(text);
}

// The value the input settles on when it is left: 1..999, with 10 for empty, 0 or junk.
export function clampMaxEntries(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  const value = Number.isNaN(n) || n === 0 ? 10 : n;
  return Math.max(1, Math.min(999, value));
}

export function formatDuration(seconds: number, t: (key: string) => string): string {
  if (seconds < 1) return `${Math.round(seconds * 1000)}${t("label.unit_ms")}`;
  return `${seconds.toFixed(1)}${t("label.unit_seconds")}`;
}

export function formatTimeOfDay(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleTimeString();
}

export function recordingFileName(timestamp: number): string {
  return `recording-${new Date(timestamp * 1000).toISOString().replace(/[:.]/g, "-")}.wav`;
}

// action_name is a catalogue key or, for a custom name, the name itself; t passes unknown keys through.
export function entryName(entry: HistoryEntry, t: (key: string) => string): string {
  return entry.action_name ? t(entry.action_name) : entry.action_id;
}
