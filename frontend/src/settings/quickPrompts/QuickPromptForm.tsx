import { useEffect, useRef, useState } from "react";
import { QP_ACTIONS, QP_CATEGORIES, type QuickPrompt } from "./quickPromptModel";

interface QuickPromptFormProps {
  prompt: QuickPrompt;
  focusLabel: boolean;
  t: (key: string) => string;
  onChange: (change: Partial<QuickPrompt>) => void;
  onContentTypeChange: (type: string) => void;
  onCancel: () => void;
  onDelete: () => void;
}

export default function QuickPromptForm(props: QuickPromptFormProps) {
  const { prompt, t, onChange } = props;
  const [label, setLabel] = useState(prompt.label);
  const [text, setText] = useState(prompt.prompt_text);
  const labelRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (props.focusLabel) labelRef.current?.focus();
    // Only when the form opens; a move to another category must not steal the focus.
  }, []);

  const commitLabel = () => {
    const trimmed = label.trim();
    const next = trimmed === "" ? prompt.label : trimmed;
    setLabel(next);
    if (next !== prompt.label) onChange({ label: next });
  };

  const commitText = () => {
    if (text !== prompt.prompt_text) onChange({ prompt_text: text });
  };

  return (
    <div className="qp-card qp-card--editing" data-qp-id={prompt.id}>
      <input
        ref={labelRef}
        className="qp-form__label"
        type="text"
        value={label}
        placeholder={t("placeholder.quick_prompt_label")}
        onChange={(e) => setLabel(e.target.value)}
        onBlur={commitLabel}
      />
      <textarea
        className="qp-form__text"
        rows={3}
        value={text}
        placeholder={t("placeholder.quick_prompt_text")}
        onChange={(e) => setText(e.target.value)}
        onBlur={commitText}
      />
      <div className="qp-form__selects">
        <label className="qp-form__field">
          <span>{t("label.qp_content_type")}</span>
          <select
            value={prompt.for_content_type}
            onChange={(e) => props.onContentTypeChange(e.target.value)}
          >
            {QP_CATEGORIES.map((c) => (
              <option key={c.type} value={c.type}>
                {t(c.caption)}
              </option>
            ))}
          </select>
        </label>
        <label className="qp-form__field">
          <span>{t("label.qp_left_action")}</span>
          <select value={prompt.left_action} onChange={(e) => onChange({ left_action: e.target.value })}>
            {QP_ACTIONS.map((a) => (
              <option key={a.value} value={a.value}>
                {t(a.caption)}
              </option>
            ))}
          </select>
        </label>
        <label className="qp-form__field">
          <span>{t("label.qp_right_action")}</span>
          <select value={prompt.right_action} onChange={(e) => onChange({ right_action: e.target.value })}>
            {QP_ACTIONS.map((a) => (
              <option key={a.value} value={a.value}>
                {t(a.caption)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="qp-form__buttons">
        <button type="button" className="secondary" onClick={props.onCancel}>
          {t("label.cancel_edit")}
        </button>
        <button type="button" className="danger" onClick={props.onDelete}>
          {t("label.del")}
        </button>
      </div>
    </div>
  );
}
