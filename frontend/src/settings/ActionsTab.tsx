import { useEffect, useMemo, useState } from "react";
import { backendApi } from "../api/backendApi";
import ToggleSwitch from "../components/ToggleSwitch";
import HotkeyEditor from "../editors/HotkeyEditor";
import MouseTriggerEditor from "../editors/MouseTriggerEditor";
import { useReorder } from "../hooks/useReorder";
import { useSettingsUpdater } from "../hooks/useSettingsUpdater";
import { fillText } from "../lib/text";
import { logError } from "../lib/logError";
import { useApp } from "../store/AppContext";
import type { Action } from "../store/types";
import ActionCard from "./actions/ActionCard";
import { missingCapabilities, newAction, offeredCapabilities, type TriggerMember } from "./actions/actionModel";
import { useActionRecords } from "./actions/useActionRecords";
import { useTriggerSave } from "./actions/useTriggerSave";
import "./actions/actions.css";

export interface ActionsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

const fallbackAlert = (message: string) => window.alert(message);
const fallbackConfirm = (message: string, action: () => void) => {
  if (window.confirm(message)) action();
};

type OutputSwitch = "auto_paste" | "copy_to_clipboard";

export default function ActionsTab({ alert = fallbackAlert, confirm = fallbackConfirm }: ActionsTabProps) {
  const { state, refreshData, t } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const { actions, latest, allLatest, save } = useActionRecords(state.actions);
  const { handleMove } = useReorder(actions, "id", backendApi.reorderActions, refreshData);
  const saveTrigger = useTriggerSave({ latest, allLatest, save, reload: refreshData, t, alert, confirm });

  const [editor, setEditor] = useState<{ id: string; member: TriggerMember } | null>(null);
  const [scrollTarget, setScrollTarget] = useState<string | null>(null);

  const offered = useMemo(() => offeredCapabilities(state.connections), [state.connections]);
  const llmOffered = offered.has("llm");
  const outputs = state.settings?.actions;
  const autoPaste = outputs?.auto_paste !== false;
  const copyToClipboard = outputs?.copy_to_clipboard === true;

  useEffect(() => {
    if (!scrollTarget) return;
    const card = Array.from(document.querySelectorAll<HTMLElement>(".action-card")).find(
      (el) => el.dataset.actionId === scrollTarget,
    );
    if (!card) return;
    card.scrollIntoView?.({ behavior: "smooth", block: "end" });
    setScrollTarget(null);
  }, [scrollTarget, actions]);

  const setOutput = async (member: OutputSwitch, value: boolean) => {
    try {
      await updateSetting({ actions: { [member]: value } });
    } catch (e) {
      logError(`Failed to save ${member}`, e);
    }
  };

  // Inline edits: the card already shows the change; a failure only reverts it.
  const saveInline = (record: Action) => {
    save(record).catch((e) => logError("Failed to save action", e));
  };

  const changeEnabled = async (action: Action, enabled: boolean) => {
    const missing = missingCapabilities(action, offered);
    if (enabled && missing.length > 0) {
      alert(fillText(t("warn.capability_not_configured"), "{capability}", missing.join(", ")));
      return;
    }
    try {
      await save({ ...(latest(action.id) ?? action), enabled });
      await refreshData();
    } catch (e) {
      logError("Failed to change action state", e);
    }
  };

  const askDelete = (id: string) =>
    confirm(t("confirm.delete_action"), async () => {
      try {
        await backendApi.deleteAction(id);
        await refreshData();
      } catch (e) {
        logError("Failed to delete action", e);
      }
    });

  const add = async () => {
    const record = newAction(llmOffered, t);
    try {
      await backendApi.createAction(record);
      await refreshData();
      setScrollTarget(record.id as string);
    } catch (e) {
      logError("Failed to create action", e);
    }
  };

  const restoreDefaults = () =>
    confirm(t("confirm.restore_default_actions"), async () => {
      try {
        await backendApi.restoreDefaultActions();
        await refreshData();
      } catch (e) {
        logError("Failed to restore default actions", e);
      }
    });

  const move = (id: string, delta: -1 | 1) => {
    handleMove(id, delta).catch((e) => logError("Failed to reorder actions", e));
  };

  const editing = editor ? actions.find((a) => a.id === editor.id) : undefined;
  const closeEditor = (value?: string | null) => {
    if (editor && value !== undefined) saveTrigger(editor.id, editor.member, value);
    setEditor(null);
  };

  const outputSwitches: { member: OutputSwitch; title: string; desc: string; value: boolean }[] = [
    { member: "auto_paste", title: "label.auto_paste", desc: "label.auto_paste_desc", value: autoPaste },
    {
      member: "copy_to_clipboard",
      title: "label.copy_to_clipboard",
      desc: "label.copy_to_clipboard_desc",
      value: copyToClipboard,
    },
  ];

  return (
    <div className="settings-tab actions-tab">
      {outputSwitches.map((s) => (
        <div key={s.member} className="actions-tab__switch-card" data-setting={s.member}>
          <div className="actions-tab__switch-text">
            <div className="actions-tab__switch-title">{t(s.title)}</div>
            <div className="actions-tab__switch-desc">{t(s.desc)}</div>
          </div>
          <ToggleSwitch checked={s.value} onChange={(v) => void setOutput(s.member, v)} aria-label={t(s.title)} />
        </div>
      ))}

      <div className="actions-tab__header">
        <h3>{t("label.actions")}</h3>
        <div className="actions-tab__header-buttons">
          <button type="button" className="secondary" onClick={restoreDefaults}>
            {t("label.restore_defaults")}
          </button>
          <button type="button" onClick={() => void add()}>
            {t("label.add_new")}
          </button>
        </div>
      </div>

      {actions.map((action, i) => (
        <ActionCard
          key={action.id}
          action={action}
          isFirst={i === 0}
          isLast={i === actions.length - 1}
          missing={missingCapabilities(action, offered)}
          llmOffered={llmOffered}
          connections={state.connections}
          activeDefaults={state.activeDefaults}
          t={t}
          onSave={saveInline}
          onMove={(delta) => move(action.id, delta)}
          onEnabledChange={(enabled) => void changeEnabled(action, enabled)}
          onDelete={() => askDelete(action.id)}
          onEditHotkey={() => setEditor({ id: action.id, member: "direct_hotkey" })}
          onEditMouseTrigger={() => setEditor({ id: action.id, member: "mouse_trigger" })}
        />
      ))}

      {editor?.member === "direct_hotkey" && editing && (
        <HotkeyEditor
          value={editing.direct_hotkey}
          onSave={(draft) => closeEditor(draft)}
          onCancel={() => closeEditor()}
        />
      )}
      {editor?.member === "mouse_trigger" && editing && (
        <MouseTriggerEditor
          value={editing.mouse_trigger}
          onSave={(draft) => closeEditor(draft)}
          onCancel={() => closeEditor()}
        />
      )}
    </div>
  );
}
