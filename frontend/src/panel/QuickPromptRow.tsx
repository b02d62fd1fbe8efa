import type { QuickPrompt } from "../store/types";

export type QuickPromptRunner = (kind: string, promptText: string, label: string) => void;

export function quickPromptTooltipKey(kind: string): string {
  if (kind === "execute_paste") return "tooltip.execute_paste";
  if (kind === "execute_copy") return "tooltip.execute_clipboard";
  return "tooltip.quick_prompt_fill";
}

function QuickPromptButton({
  prompt,
  canRun,
  onRun,
  t,
}: {
  prompt: QuickPrompt;
  canRun: boolean;
  onRun: QuickPromptRunner;
  t: (key: string) => string;
}) {
  const left = prompt.left_action || "fill";
  const right = prompt.right_action || "execute_copy";
  const disabled = (kind: string) => kind !== "fill" && !canRun;
  return (
    <div className="qp-button">
      <button
        type="button"
        className="qp-button__left"
        disabled={disabled(left)}
        title={t(quickPromptTooltipKey(left))}
        onClick={() => onRun(left, prompt.prompt_text, prompt.label)}
      >
        {prompt.label}
      </button>
      <button
        type="button"
        className="qp-button__right"
        disabled={disabled(right)}
        title={t(quickPromptTooltipKey(right))}
        aria-label={`${prompt.label}: ${t(quickPromptTooltipKey(right))}`}
        onClick={() => onRun(right, prompt.prompt_text, prompt.label)}
      >
        <span className="qp-button__play" aria-hidden="true">
          ▶
        </span>
      </button>
    </div>
  );
}

export function QuickPromptRow({
  prompts,
  kind,
  canRun,
  onRun,
  t,
}: {
  prompts: QuickPrompt[];
  kind: "image" | "text_language" | "text_general";
  canRun: boolean;
  onRun: QuickPromptRunner;
  t: (key: string) => string;
}) {
  return (
    <div className={`quick-prompt-row quick-prompt-row--${kind}`}>
      {prompts.map((p) => (
        <QuickPromptButton key={p.id} prompt={p} canRun={canRun} onRun={onRun} t={t} />
      ))}
    </div>
  );
}
