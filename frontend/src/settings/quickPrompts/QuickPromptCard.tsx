import ToggleSwitch from "../../components/ToggleSwitch";
import { actionCaption, type QuickPrompt } from "./quickPromptModel";
import { MoveButtons } from "../../components/MoveButtons";

interface QuickPromptCardProps {
  prompt: QuickPrompt;
  isFirst: boolean;
  isLast: boolean;
  t: (key: string) => string;
  onMove: (delta: -1 | 1) => void;
  onToggle: (enabled: boolean) => void;
  onEdit: () => void;
  onDelete: () => void;
}

export default function QuickPromptCard(props: QuickPromptCardProps) {
  const { prompt, t } = props;
  return (
    <div className="qp-card" data-qp-id={prompt.id}>
      <div className="qp-card__main">
        <div className="qp-card__label">{prompt.label}</div>
        <div className="qp-card__actions">
          {t("label.qp_left_action")}: {actionCaption(prompt.left_action, t)}
          <span className="qp-card__separator">|</span>
          {t("label.qp_right_action")}: {actionCaption(prompt.right_action, t)}
        </div>
      </div>
      <div className="qp-card__controls">
        <MoveButtons t={t} upDisabled={props.isFirst} downDisabled={props.isLast} onMove={props.onMove} />
        <ToggleSwitch checked={prompt.enabled} onChange={props.onToggle} />
        <button type="button" className="secondary" onClick={props.onEdit}>
          {t("label.edit")}
        </button>
        <button type="button" className="danger" onClick={props.onDelete}>
          {t("label.del")}
        </button>
      </div>
    </div>
  );
}
