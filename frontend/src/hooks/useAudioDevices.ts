import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi, type AudioInputList } from "../api/backendApi";
import { listen } from "../api/bridge";
import { logError } from "../lib/logError";

export interface AudioDevice {
  deviceId: string;
  label: string;
}

export type AudioSwitch = keyof AudioInputList["available"];
// Which audio switches take effect here; a switch the shell has not reported on counts as working.
export type SwitchAvailability = Partial<Record<AudioSwitch, boolean>>;

// The shell raises it when an input is plugged in or out.
export const INPUTS_CHANGED_EVENT = "audio-inputs-changed";

export interface AudioInputs {
  devices: AudioDevice[];
  available: SwitchAvailability;
}

const NO_INPUTS: AudioInputs = { devices: [], available: {} };

export function inputsOf(reply: AudioInputList | null | undefined): AudioInputs {
  const listed = Array.isArray(reply?.inputs) ? reply.inputs : [];
  const devices = listed
    .filter((input) => typeof input?.id === "string" && input.id !== "")
    .map((input, i) => ({ deviceId: input.id, label: input.label || `Microphone ${i + 1}` }));
  const available: SwitchAvailability = {};
  for (const [name, value] of Object.entries(reply?.available ?? {})) {
    if (typeof value === "boolean") available[name as AudioSwitch] = value;
  }
  return { devices, available };
}

export function findDevice<T extends { deviceId: string }>(devices: T[], id: string | null | undefined): T | undefined {
  if (typeof id !== "string" || id === "") return undefined;
  return devices.find((d) => d.deviceId === id);
}

export async function listAudioInputs(): Promise<AudioInputs> {
  try {
    return inputsOf(await backendApi.listAudioInputs());
  } catch (e) {
    logError("Failed to list audio devices", e);
    return NO_INPUTS;
  }
}

export function useAudioDevices(): AudioInputs & { refreshDevices: () => Promise<void> } {
  const [inputs, setInputs] = useState<AudioInputs>(NO_INPUTS);
  // Only the answer to the latest request is kept: an older list may arrive last.
  const requestRef = useRef(0);
  const activeRef = useRef(true);

  const refreshDevices = useCallback(async () => {
    const request = ++requestRef.current;
    const next = await listAudioInputs();
    if (activeRef.current && request === requestRef.current) setInputs(next);
  }, []);

  useEffect(() => {
    activeRef.current = true;
    let subscribed = true;
    let unlisten: (() => void) | null = null;
    void refreshDevices();
    listen(INPUTS_CHANGED_EVENT, () => void refreshDevices()).then(
      (off) => {
        if (subscribed) unlisten = off;
        else off();
      },
      (e) => logError("Failed to listen for audio input changes", e),
    );
    return () => {
      activeRef.current = false;
      subscribed = false;
      unlisten?.();
    };
  }, [refreshDevices]);

  return { ...inputs, refreshDevices };
}
