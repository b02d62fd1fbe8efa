import { useMemo, useRef, useState } from "react";
import { useClickOutside } from "../../hooks/useClickOutside";
import { fillText } from "../../lib/text";
import type { Provider } from "../../store/types";
import { suggestionSections } from "./connectionRules";

interface ModelFieldProps {
  value: string;
  provider: Provider | undefined;
  refreshing: boolean;
  t: (key: string) => string;
  onType: (value: string) => void;
  onChoose: (modelId: string) => void;
  onLeave: () => void;
  onRefresh: () => void;
}

export default function ModelField({ value, provider, refreshing, t, onType, onChoose, onLeave, onRefresh }: ModelFieldProps) {
  const [shown, setShown] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const dropdown = useRef<HTMLDivElement>(null);
  useClickOutside([input, dropdown], () => setShown(false), shown);

  const sections = useMemo(() => suggestionSections(provider, value), [provider, value]);
  const recommended = provider?.recommended_model;
  const placeholder = recommended
    ? fillText(t("hint.recommended_model"), "{model}", recommended)
    : t("placeholder.model_id");

  return (
    <div className="conn-model">
      <div className="conn-model__row">
        <input
          ref={input}
          type="text"
          className="conn-model__input"
          aria-label={t("placeholder.model_id")}
          placeholder={placeholder}
          autoComplete="off"
          spellCheck={false}
          value={value}
          onFocus={() => setShown(true)}
          onChange={(e) => {
            setShown(true);
            onType(e.target.value);
          }}
          onBlur={() => {
            setShown(false);
            onLeave();
          }}
        />
        <button
          type="button"
          className={`conn-model__refresh${refreshing ? " conn-model__refresh--spinning" : ""}`}
          title={t("label.refresh_models")}
          aria-label={t("label.refresh_models")}
          aria-busy={refreshing}
          disabled={refreshing}
          onClick={onRefresh}
        >
          ⟳
        </button>
      </div>
      {shown && sections.length > 0 && (
        <div
          ref={dropdown}
          className="conn-model__suggestions"
          role="listbox"
          // Pressing anywhere in the list keeps the focus in the input.
          onMouseDown={(e) => e.preventDefault()}
        >
          {sections.map((s) => (
            <div key={s.section} role="group" aria-label={t(s.caption)} data-section={s.section}>
              {sections.length > 1 && <div className="conn-model__caption">{t(s.caption)}</div>}
              {s.models.map((id) => (
                <div
                  key={id}
                  role="option"
                  aria-selected={id === value}
                  className={`conn-model__option${id === value ? " conn-model__option--current" : ""}`}
                  onMouseDown={(e) => {
                    e.preventDefault();
                    setShown(false);
                    onChoose(id);
                  }}
                >
                  {id}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
