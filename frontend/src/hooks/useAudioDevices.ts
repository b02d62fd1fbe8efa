import { useCallback, useEffect, useState } from "react";
import { logError } from "../lib/logError";

export interface AudioDevice {
  deviceId: string;
  label: string;
  // Ids under which the same device was listed again (dropped from the list).
  aliases?: string[];
}

// Some capture back ends list every input twice under different ids: entries with the same
// group and label are one device, listed once under its first id. Unlabelled entries (no
// access granted yet) cannot be told apart and all stay.
export function uniqueInputs(inputs: Pick<MediaDeviceInfo, "deviceId" | "groupId" | "label">[]): AudioDevice[] {
  const devices: AudioDevice[] = [];
  const byKey = new Map<string, AudioDevice>();
  for (const input of inputs) {
    const key = input.label ? JSON.stringify([input.groupId, input.label]) : null;
    const first = key === null ? undefined : byKey.get(key);
    if (first) {
      first.aliases = [...(first.aliases ?? []), input.deviceId];
      continue;
    }
    const device: AudioDevice = { deviceId: input.deviceId, label: input.label || `Microphone ${devices.length + 1}` };
    devices.push(device);
    if (key !== null) byKey.set(key, device);
  }
  return devices;
}

// The listed device an id stands for, also when the id is one of its dropped duplicates.
export function findDevice<T extends { deviceId: string; aliases?: string[] }>(
  devices: T[],
  id: string | null | undefined,
): T | undefined {
  if (typeof id !== "string" || id === "") return undefined;
  return devices.find((d) => d.deviceId === id || d.aliases?.includes(id));
}

export async function listAudioInputs(): Promise<AudioDevice[]> {
  const media = navigator.mediaDevices;
  if (!media?.enumerateDevices) return [];
  try {
    const all = await media.enumerateDevices();
    return uniqueInputs(all.filter((d) => d.kind === "audioinput"));
  } catch (e) {
    logError("Failed to list audio devices", e);
    return [];
  }
}

export function useAudioDevices(): { devices: AudioDevice[]; refreshDevices: () => Promise<void> } {
  const [devices, setDevices] = useState<AudioDevice[]>([]);

  const refreshDevices = useCallback(async () => {
    setDevices(await listAudioInputs());
  }, []);

  useEffect(() => {
    let active = true;
    const update = () => {
      void listAudioInputs().then((list) => {
        if (active) setDevices(list);
      });
    };
    update();
    const media = navigator.mediaDevices;
    media?.addEventListener?.("devicechange", update);
    return () => {
      active = false;
      media?.removeEventListener?.("devicechange", update);
    };
  }, []);

  return { devices, refreshDevices };
}
