// What a recording asks of the shell and sends with its transcription.

import { findDevice } from "../hooks/useAudioDevices";

// The preferred microphone only while it is listed; otherwise the default input (null).
export function captureDeviceId(
  preferred: string | null | undefined,
  devices: { deviceId: string }[],
): string | null {
  return findDevice(devices, preferred)?.deviceId ?? null;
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
