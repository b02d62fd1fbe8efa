import { useCallback } from "react";
import { backendApi } from "../api/backendApi";
import { useApp } from "../store/AppContext";
import type { Settings } from "../store/types";

// Writes a partial settings object and stores the backend's answer. The lists are
// reloaded by the backend's "refresh" event, not here.
export function useSettingsUpdater(): { updateSetting: (patch: Partial<Settings>) => Promise<Settings> } {
  const { dispatch } = useApp();
  const updateSetting = useCallback(
    async (patch: Partial<Settings>) => {
      const settings = (await backendApi.updateSettings(patch)) as Settings;
      dispatch({ type: "UPDATE_SETTINGS", payload: settings });
      return settings;
    },
    [dispatch],
  );
  return { updateSetting };
}
