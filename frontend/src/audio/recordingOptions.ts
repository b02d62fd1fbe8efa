// What a recording asks of the web view, derived from the `audio` settings section
// and the preferred microphone (a top-level setting, not part of that section).

import { findDevice } from "../hooks/useAudioDevices";

export const DEFAULT_SAMPLE_RATE = 16000;

type AudioSettings = Record<string, unknown> | null | undefined;

function flag(settings: AudioSettings, key: string, fallback: boolean): boolean {
  const value = settings?.[key];
  return typeof value === "boolean" ? value : fallback;
}

export function sampleRateOf(settings: AudioSettings): number {
  const value = settings?.sample_rate;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? value : DEFAULT_SAMPLE_RATE;
}

// The preferred microphone only while it is plugged in; otherwise the system default.
export function audioConstraints(
  settings: AudioSettings,
  preferred: string | null | undefined,
  devices: { deviceId: string; aliases?: string[] }[],
): MediaTrackConstraints {
  const constraints: MediaTrackConstraints = {
    noiseSuppression: flag(settings, "noise_suppression", false),
    echoCancellation: flag(settings, "echo_cancellation", false),
    autoGainControl: flag(settings, "auto_gain_control", true),
  };
  const device = findDevice(devices, preferred);
  if (device) constraints.deviceId = { exact: device.deviceId };
  return constraints;
}

// "all" means the speech model detects the language; translation only when it changes something.
export function transcriptionLanguages(
  input: string,
  output: string,
): { language: string; outputLanguage: string } {
  return {
    language: input === "all" ? "" : input,
    outputLanguage: output && output !== input ? output : "",
  };
}
