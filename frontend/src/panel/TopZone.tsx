import type { ClipboardPreview } from "../store/types";
import { ClipboardPreviewCard } from "./ClipboardPreviewCard";
import { previewPresent, type QuickPromptGroups, type RowsShown } from "./derive";
import { QuickPromptRow, type QuickPromptRunner } from "./QuickPromptRow";

interface TopZoneProps {
  preview: ClipboardPreview | null;
  groups: QuickPromptGroups;
  rows: RowsShown;
  canRunQuickPrompts: boolean;
  onQuickPrompt: QuickPromptRunner;
  onOpenHistory: () => void;
  t: (key: string) => string;
}

export function TopZone({ preview, groups, rows, canRunQuickPrompts, onQuickPrompt, onOpenHistory, t }: TopZoneProps) {
  if (!preview || !previewPresent(preview)) return null;

  const historyButton = (
    <button
      type="button"
      className="history-button"
      title={t("tooltip.open_history")}
      aria-label={t("tooltip.open_history")}
      onClick={onOpenHistory}
    >
      H
    </button>
  );
  const row = (kind: "image" | "text_language" | "text_general") => (
    <QuickPromptRow
      prompts={kind === "image" ? groups.image : kind === "text_language" ? groups.textLanguage : groups.textGeneral}
      kind={kind}
      canRun={canRunQuickPrompts}
      onRun={onQuickPrompt}
      t={t}
    />
  );

  if (preview.content_type === "text" && rows.anyText) {
    return (
      <div className="prompt-zone-top prompt-zone-top--text">
        <div className="prompt-zone-top__preview">
          <ClipboardPreviewCard preview={preview} multiline t={t} />
        </div>
        <div className="prompt-zone-top__side">
          {historyButton}
          {rows.textLanguage && row("text_language")}
          {rows.textGeneral && row("text_general")}
        </div>
      </div>
    );
  }

  if (preview.content_type === "image" && rows.image) {
    return (
      <div className="prompt-zone-top">
        <div className="prompt-zone-top__preview">
          <ClipboardPreviewCard preview={preview} multiline={false} t={t} />
        </div>
        <div className="prompt-zone-top__side">
          {historyButton}
          {row("image")}
        </div>
      </div>
    );
  }

  return (
    <div className="preview-zone">
      <ClipboardPreviewCard preview={preview} multiline={false} t={t} />
    </div>
  );
}
