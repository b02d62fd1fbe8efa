import { useState } from "react";
import MainChordEditor from "../../editors/MainChordEditor";
import MouseTriggerEditor from "../../editors/MouseTriggerEditor";
import { chordToHotkeyText, hotkeyHasKey } from "../../editors/hotkeyText";
import { ChordBadges, HotkeyTextDisplay, MouseTriggerDisplay } from "../../editors/TriggerDisplay";
import { useSettingsUpdater } from "../../hooks/useSettingsUpdater";
import { logError } from "../../lib/logError";
import { useApp } from "../../store/AppContext";
import { mainTrigger, mainTriggerPatch, type MainTrigger } from "./patches";

const PencilIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <path d="M12 20h9" />
    <path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4Z" />
  </svg>
);

const MouseIcon = () => (
  <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
    <rect x="6" y="3" width="12" height="18" rx="6" />
    <path d="M12 7v4" />
  </svg>
);

export default function MainTriggerSection({ alert }: { alert: (message: string) => void }) {
  const { state, t, refreshData } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const [editing, setEditing] = useState<"chord" | "mouse" | null>(null);
  const trigger = mainTrigger(state.settings);
  const chord = typeof trigger.chord === "string" ? trigger.chord : "";
  const doubleTap = trigger.double_tap !== false;

  const write = async (changes: Partial<MainTrigger>, context: string, errorKey: string) => {
    try {
      await updateSetting(mainTriggerPatch(state.settings, changes));
      await refreshData();
    } catch (e) {
      logError(context, e);
      alert(t(errorKey));
    }
  };

  const saveChord = (next: string | null, nextDoubleTap: boolean) => {
    setEditing(null);
    if (next === null) return;
    // A chord of modifiers alone names no key: the hotkey service would refuse it
    // and keep the old chord while the settings claimed the new one.
    if (!hotkeyHasKey(chordToHotkeyText(next))) {
      alert(t("error.save_hotkey_failed"));
      return;
    }
    void write({ chord: next, double_tap: nextDoubleTap }, "Failed to save chord", "error.save_hotkey_failed");
  };

  const saveMouse = (next: string | null) => {
    setEditing(null);
    void write({ mouse_trigger: next }, "Failed to save mouse trigger", "error.save_mouse_trigger_failed");
  };

  return (
    <section className="settings-section">
      <h3 className="settings-section-title">{t("label.global_shortcuts")}</h3>
      <div className="settings-row main-trigger-row">
        <div className="settings-row-text">
          <div className="settings-row-title">{t("label.main_trigger")}</div>
          <div className="settings-row-desc">{t("label.main_trigger_desc")}</div>
        </div>
        <div className="main-trigger-controls">
          <div className="main-trigger-line" data-testid="main-chord">
            {doubleTap && chord ? (
              <ChordBadges chord={chord} />
            ) : (
              <HotkeyTextDisplay hotkey={chord ? chordToHotkeyText(chord) : null} />
            )}
            <button
              type="button"
              className="icon-button"
              title={t("label.edit")}
              aria-label={t("label.edit")}
              onClick={() => setEditing("chord")}
            >
              <PencilIcon />
            </button>
          </div>
          <div className="main-trigger-line" data-testid="main-mouse-trigger">
            <MouseTriggerDisplay trigger={trigger.mouse_trigger} placeholder={t("placeholder.no_mouse_trigger")} />
            <button
              type="button"
              className="icon-button"
              title={t("label.mouse_trigger")}
              aria-label={t("label.mouse_trigger")}
              onClick={() => setEditing("mouse")}
            >
              <MouseIcon />
            </button>
          </div>
        </div>
      </div>
      {editing === "chord" && (
        <MainChordEditor
          chord={chord}
          doubleTap={doubleTap}
          onSave={saveChord}
          onCancel={() => setEditing(null)}
        />
      )}
      {editing === "mouse" && (
        <MouseTriggerEditor
          value={trigger.mouse_trigger}
          onSave={saveMouse}
          onCancel={() => setEditing(null)}
        />
      )}
    </section>
  );
}
