import { useCallback, useRef } from "react";
import { backendApi } from "../api/backendApi";
import { useSettingsUpdater } from "../hooks/useSettingsUpdater";
import { logError } from "../lib/logError";
import { useApp } from "../store/AppContext";
import type { Settings } from "../store/types";
import type { SettingsPatch } from "./general/patches";
import AppearanceSection from "./general/AppearanceSection";
import AudioSection from "./general/AudioSection";
import { OutputLanguageSection, SpeechLanguagesSection } from "./general/LanguagesSection";
import MainTriggerSection from "./general/MainTriggerSection";
import "./general/general.css";

export interface GeneralTabProps {
  alert: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

// The sections written back by Restore defaults; everything else stays as it is.
const RESTORED_SECTIONS = ["app", "actions", "audio", "stt_languages"] as const;

export default function GeneralTab({ alert }: GeneralTabProps) {
  const { state, refreshData, t } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const latest = useRef(state.settings);
  latest.current = state.settings;
  const queue = useRef<Promise<void>>(Promise.resolve());

  // Writes go out one after another, and a section patch is built from the settings the
  // previous write returned: two quick changes to one section must not undo each other.
  // A failed write shows nothing; the store keeps what the backend last sent.
  const save = useCallback(
    (patch: SettingsPatch) => {
      const run = queue.current.then(async () => {
        try {
          latest.current = await updateSetting(typeof patch === "function" ? patch(latest.current) : patch);
        } catch (e) {
          logError("Failed to save settings", e);
        }
      });
      queue.current = run;
      return run;
    },
    [updateSetting],
  );

  const restoreDefaults = async () => {
    try {
      const defaults = await backendApi.getSettingsDefaults();
      const patch: Record<string, unknown> = {};
      for (const key of RESTORED_SECTIONS) patch[key] = defaults[key];
      await updateSetting(patch as Partial<Settings>);
      await backendApi.restoreDefaultActions();
      await backendApi.restoreDefaultQuickPrompts();
      await refreshData();
    } catch (e) {
      logError("Failed to restore defaults", e);
    }
  };

  return (
    <div className="settings-tab general-tab">
      <section className="settings-section">
        <button type="button" className="secondary restore-defaults-button" onClick={() => void restoreDefaults()}>
          {t("label.restore_defaults")}
        </button>
      </section>
      <MainTriggerSection alert={alert} />
      <SpeechLanguagesSection save={save} alert={alert} />
      <OutputLanguageSection save={save} />
      <AudioSection save={save} />
      <AppearanceSection save={save} />
    </div>
  );
}
