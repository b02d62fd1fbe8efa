import { useEffect, useState } from "react";
import { useApp } from "../store/AppContext";
import { useSettingsUpdater } from "../hooks/useSettingsUpdater";
import ToggleSwitch from "../components/ToggleSwitch";
import { logError } from "../lib/logError";
import HistoryEntryView from "./history/HistoryEntryView";
import {
  DEFAULT_MAX_ENTRIES,
  acceptsMaxEntriesDraft,
  clampMaxEntries,
  type HistoryEntry,
} from "./history/historyFormat";
import { useFlashBadge } from "./history/useFlashBadge";
import "./history/history.css";

export interface HistoryTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

export default function HistoryTab(_props: HistoryTabProps) {
  const { state, refreshData, refreshHistory, t } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const { flash, badgeFor } = useFlashBadge();

  const history = (state.settings as unknown as { history?: { enabled?: boolean; max_entries?: number } } | null)
    ?.history;
  const enabled = history?.enabled !== false;
  const storedMax = history?.max_entries ?? DEFAULT_MAX_ENTRIES;
  const entries = state.history as unknown as HistoryEntry[];

  const [draft, setDraft] = useState(String(storedMax));
  const [restoredNote, setRestoredNote] = useState(false);

  useEffect(() => setDraft(String(storedMax)), [storedMax]);

  const commitMax = async () => {
    const value = clampMaxEntries(draft);
    setDraft(String(value));
    if (value === storedMax) return;
    try {
      await updateSetting({ history: { enabled, max_entries: value } });
      await refreshData();
    } catch (e) {
      logError("Failed to save history settings", e);
    }
  };

  const changeEnabled = async (on: boolean) => {
    try {
      await updateSetting({ history: { enabled: on, max_entries: storedMax } });
      await Promise.all([refreshData(), refreshHistory()]);
      setRestoredNote(on);
    } catch (e) {
      logError("Failed to save history settings", e);
    }
  };

  return (
    <div className="settings-tab history-tab">
      <div className="history-tab__header">
        <h3>{t("label.session_history")}</h3>
        <div className="history-tab__controls">
          <label className="history-tab__max">
            <span>{t("label.history_max_entries")}</span>
            <input
              type="text"
              inputMode="numeric"
              maxLength={3}
              value={draft}
              onChange={(e) => {
                if (acceptsMaxEntriesDraft(e.target.value)) setDraft(e.target.value);
              }}
              onBlur={() => void commitMax()}
              onKeyDown={(e) => {
                if (e.key === "Enter") e.currentTarget.blur();
              }}
            />
          </label>
          <div className="history-tab__switch">
            <span>{t("label.enable_history")}</span>
            <ToggleSwitch checked={enabled} onChange={(on) => void changeEnabled(on)} />
          </div>
        </div>
      </div>
      {restoredNote && <div className="history-tab__note">{t("label.restored_from_memory")}</div>}
      {entries.length === 0 ? (
        <div className="history-tab__empty">{t("label.no_history")}</div>
      ) : (
        <div className="history-tab__list">
          {entries.map((entry, i) => {
            const entryKey = `${entry.timestamp}-${i}`;
            return (
              <HistoryEntryView
                key={entryKey}
                entry={entry}
                entryKey={entryKey}
                t={t}
                badgeFor={badgeFor}
                flash={flash}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}
