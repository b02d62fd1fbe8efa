import { useEffect, useState } from "react";
import ToggleSwitch from "../../components/ToggleSwitch";
import { HotkeyTextDisplay, MouseTriggerDisplay } from "../../editors/TriggerDisplay";
import type { Action, ActiveDefaults, Connection } from "../../store/types";
import ConnectionChoices from "./ConnectionChoices";
import SegmentedSwitch from "./SegmentedSwitch";
import {
  actionDescription,
  actionName,
  descriptionToSave,
  isBuiltin,
  toAiMode,
  toTextPasteMode,
  type ConnectionMember,
} from "./actionModel";
import { MoveButtons } from "../../components/MoveButtons";

interface ActionCardProps {
  action: Action;
  isFirst: boolean;
  isLast: boolean;
  missing: string[];
  llmOffered: boolean;
  connections: Connection[];
  activeDefaults: ActiveDefaults;
  t: (key: string) => string;
  // Inline edits: the whole record with one member changed.
  onSave: (record: Action) => void;
  onMove: (delta: -1 | 1) => void;
  onEnabledChange: (enabled: boolean) => void;
  onDelete: () => void;
  onEditHotkey: () => void;
  onEditMouseTrigger: () => void;
}

// A text field that keeps its own draft and hands it over when left.
function useDraft(shown: string) {
  const [draft, setDraft] = useState(shown);
  useEffect(() => setDraft(shown), [shown]);
  return [draft, setDraft] as const;
}

export default function ActionCard(props: ActionCardProps) {
  const { action, t, onSave } = props;
  const builtin = isBuiltin(action);
  const shownName = actionName(action, t);
  const shownDescription = actionDescription(action, t);
  const [name, setName] = useDraft(shownName);
  const [description, setDescription] = useDraft(shownDescription);

  const leaveName = () => {
    const trimmed = name.trim();
    if (trimmed !== "" && trimmed !== shownName) onSave({ ...action, custom_name: trimmed });
    else setName(shownName);
  };

  const leaveDescription = () => {
    if (description.trim() === shownDescription) {
      setDescription(shownDescription);
      return;
    }
    const value = descriptionToSave(description, action, t);
    setDescription(value ?? t(action.description_key));
    onSave({ ...action, custom_description: value });
  };

  const hasTrigger = Boolean(action.direct_hotkey || action.mouse_trigger);

  return (
    <div className="action-card" data-action-id={action.id}>
      <div className="action-card__head">
        <div className="action-card__texts">
          {builtin ? (
            <div className="action-card__name">{shownName}</div>
          ) : (
            <input
              className="action-card__name-input"
              type="text"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onBlur={leaveName}
              onKeyDown={(e) => {
                if (e.key === "Enter") e.currentTarget.blur();
              }}
            />
          )}
          {builtin ? (
            <div className="action-card__description">{shownDescription}</div>
          ) : (
            <input
              className="action-card__description-input"
              type="text"
              value={description}
              placeholder={t(action.description_key)}
              onChange={(e) => setDescription(e.target.value)}
              onBlur={leaveDescription}
            />
          )}
        </div>
        <div className="action-card__moves">
          <MoveButtons t={t} upDisabled={props.isFirst} downDisabled={props.isLast} onMove={props.onMove} />
        </div>
        <ToggleSwitch
          className="action-card__enabled"
          checked={action.enabled}
          disabled={props.missing.length > 0}
          onChange={props.onEnabledChange}
        />
      </div>

      <div className="action-card__controls">
        <span className="action-card__trigger">
          <HotkeyTextDisplay hotkey={action.direct_hotkey} placeholder={t("placeholder.no_hotkey")} />
          <button
            type="button"
            className="secondary icon-button action-card__edit-hotkey"
            title={t("label.edit")}
            aria-label={t("label.hotkey_editor_title")}
            onClick={props.onEditHotkey}
          >
            ✎
          </button>
        </span>
        <span className="action-card__trigger">
          <MouseTriggerDisplay trigger={action.mouse_trigger} placeholder={t("placeholder.no_mouse_trigger")} />
          <button
            type="button"
            className="secondary icon-button action-card__edit-mouse"
            title={t("label.mouse_trigger")}
            aria-label={t("label.mouse_editor_title")}
            onClick={props.onEditMouseTrigger}
          >
            <MouseIcon />
          </button>
        </span>
        {!builtin && (
          <button type="button" className="danger action-card__delete" onClick={props.onDelete}>
            {t("label.del")}
          </button>
        )}
      </div>

      <div className="action-card__row" title={t("label.visible_on_panel_desc")}>
        <span>{t("label.visible_on_panel")}</span>
        <ToggleSwitch
          className="action-card__visible"
          checked={!action.hidden}
          onChange={(visible) => onSave({ ...action, hidden: !visible })}
        />
      </div>

      {hasTrigger && (
        <div className="action-card__row">
          <span>{t("label.hotkey_execution_mode")}</span>
          <SegmentedSwitch
            className="action-card__execution-mode"
            active={action.hotkey_execution_mode || "paste"}
            segments={[
              { value: "paste", label: t("label.hotkey_mode_paste") },
              { value: "clipboard", label: t("label.hotkey_mode_clipboard") },
            ]}
            onSelect={(mode) => onSave({ ...action, hotkey_execution_mode: mode })}
          />
        </div>
      )}

      {!builtin && (
        <SegmentedSwitch
          className="action-card__mode"
          active={action.mode}
          segments={[
            { value: "ai_transform", label: t("label.mode_ai_command"), disabled: !props.llmOffered },
            { value: "static_text_paste", label: t("label.mode_text_paste") },
          ]}
          onSelect={(mode) => {
            if (mode === action.mode) return;
            onSave(mode === "ai_transform" ? toAiMode(action, t) : toTextPasteMode(action));
          }}
        />
      )}

      {action.mode === "ai_transform" && (
        <TemplateField
          key={`${action.id}-prompt`}
          label={t("label.prompt")}
          value={action.prompt_template ?? ""}
          hint={t("hint.shift_enter_newline")}
          onLeave={(text) => onSave({ ...action, prompt_template: text })}
        />
      )}
      {action.mode === "static_text_paste" && (
        <TemplateField
          key={`${action.id}-static`}
          label={t("label.static_text")}
          value={action.static_text_template ?? ""}
          placeholder={t("placeholder.static_text")}
          hint={t("hint.shift_enter_newline")}
          onLeave={(text) => onSave({ ...action, static_text_template: text })}
        />
      )}

      <ConnectionChoices
        action={action}
        connections={props.connections}
        activeDefaults={props.activeDefaults}
        t={t}
        onChange={(member: ConnectionMember, id) => onSave({ ...action, [member]: id })}
      />
    </div>
  );
}

interface TemplateFieldProps {
  label: string;
  value: string;
  placeholder?: string;
  hint: string;
  onLeave: (text: string) => void;
}

// Enter leaves the field (and so saves it); Shift+Enter starts a new line.
function TemplateField({ label, value, placeholder, hint, onLeave }: TemplateFieldProps) {
  const [draft, setDraft] = useDraft(value);
  return (
    <label className="action-card__template">
      <span>{label}</span>
      <textarea
        rows={2}
        value={draft}
        placeholder={placeholder}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => {
          if (draft !== value) onLeave(draft);
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey) {
            e.preventDefault();
            e.currentTarget.blur();
          }
        }}
      />
      <span className="action-card__hint">{hint}</span>
    </label>
  );
}

function MouseIcon() {
  return (
    <svg width="10" height="12" viewBox="0 0 10 14" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.4">
      <rect x="0.7" y="0.7" width="8.6" height="12.6" rx="4.3" />
      <line x1="5" y1="3" x2="5" y2="5.5" />
    </svg>
  );
}
