import { fillText } from "../lib/text";
import type { SttLanguage } from "../store/types";
import type { Languages } from "./derive";

export function LanguageChips({
  languages,
  selected,
  onLeft,
  onRight,
  t,
}: {
  languages: SttLanguage[];
  selected: Languages;
  onLeft: (code: string) => void;
  onRight: (code: string) => void;
  t: (key: string) => string;
}) {
  const tooltip = (name: string) => {
    let text = fillText(t("tooltip.language_chip"), "{name}", name);
    text = fillText(text, "{input_label}", t("tooltip.input_language"));
    return fillText(text, "{output_label}", t("tooltip.output_language"));
  };
  return (
    <div className="language-chips">
      {languages.map((lang, i) => {
        let cls = "language-chip";
        if (lang.code === selected.output) cls += " language-chip--output";
        else if (lang.code === selected.input) cls += " language-chip--input";
        return (
          <button
            type="button"
            key={`${lang.code}-${i}`}
            className={cls}
            title={tooltip(lang.name)}
            aria-pressed={lang.code === selected.input || lang.code === selected.output}
            onClick={() => onLeft(lang.code)}
            onContextMenu={(e) => {
              e.preventDefault();
              onRight(lang.code);
            }}
          >
            {lang.code.toUpperCase()}
          </button>
        );
      })}
    </div>
  );
}
