import { useCallback, useEffect, useState } from "react";
import { logError } from "../lib/logError";

export interface AudioDevice {
  deviceId: string;
  label: string;
}

export async function listAudioInputs(): Promise<AudioDevice[]> {
  const media = navigator.mediaDevices;
  if (!media?.enumerateDevices) return [];
  try {
    const all = await media.enumerateDevices();
    return all
      .filter((d) => d.kind === "audioinput")
      .map((d, i) => ({ deviceId: d.deviceId, label: d.label || `Microphone ${i + 1}` }));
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
