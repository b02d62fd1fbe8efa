import { useState } from "react";
import { fillText } from "../../lib/text";
import { useApp } from "../../store/AppContext";
import type { SttLanguage } from "../../store/types";
import { curatedLanguages, languages, type SaveSettings } from "./patches";

const CUSTOM = "__custom__";
const MAX_CODE_LENGTH = 5;

export function normaliseCodeInput(text: string): string {
  return text.toLowerCase().slice(0, MAX_CODE_LENGTH);
}

interface Props {
  save: SaveSettings;
  alert: (message: string) => void;
}

export function SpeechLanguagesSection({ save, alert }: Props) {
  const { state, t } = useApp();
  const list = languages(state.settings);
  const [adding, setAdding] = useState(false);
  const [choice, setChoice] = useState("");
  const [code, setCode] = useState("");
  const [name, setName] = useState("");

  const close = () => {
    setAdding(false);
    setChoice("");
    setCode("");
    setName("");
  };

  const offered = curatedLanguages(state.settings).filter((c) => !list.some((l) => l.code === c.code));

  const choose = (value: string) => {
    setChoice(value);
    if (value === CUSTOM) {
      setCode("");
      setName("");
      return;
    }
    const found = offered.find((c) => c.code === value);
    if (found) {
      setCode(found.code);
      setName(found.name);
    }
  };

  const trimmedCode = code.trim();
  const trimmedName = name.trim();

  const add = () => {
    if (list.some((l) => l.code === trimmedCode)) {
      alert(fillText(t("error.language_exists"), "{code}", trimmedCode));
      return;
    }
    save({ stt_languages: [...list, { code: trimmedCode, name: trimmedName }] });
    close();
  };

  const remove = (index: number) => save({ stt_languages: list.filter((_, i) => i !== index) });

  return (
    <section className="settings-section">
      <h3 className="settings-section-title">{t("label.stt_languages")}</h3>
      <p className="settings-section-desc">{t("label.stt_languages_desc")}</p>
      <div className="language-tags">
        {list.map((lang, i) => (
          <span key={`${i}-${lang.code}`} className="language-tag">
            <span className="language-tag-code">{lang.code.toUpperCase()}</span>
            <span className="language-tag-name">{lang.name}</span>
            <button
              type="button"
              className="language-tag-delete"
              title={t("label.delete")}
              aria-label={`${t("label.delete")} ${lang.code}`}
              onClick={() => remove(i)}
            >
              ×
            </button>
          </span>
        ))}
        {!adding && (
          <button type="button" className="language-add-button secondary" onClick={() => setAdding(true)}>
            {"+ "}
            {t("label.add_language")}
          </button>
        )}
      </div>
      {adding && (
        <div className="language-add-form">
          <select
            className="language-add-select"
            aria-label={t("label.add_language")}
            value={choice}
            onChange={(e) => choose(e.target.value)}
          >
            <option value="">{`-- ${t("label.add_language")} --`}</option>
            {offered.map((c) => (
              <option key={c.code} value={c.code}>
                {`${c.name} (${c.code.toUpperCase()})`}
              </option>
            ))}
            <option value={CUSTOM}>{t("label.custom_language")}</option>
          </select>
          <input
            className="language-code-input"
            placeholder={t("placeholder.language_code")}
            value={code}
            maxLength={MAX_CODE_LENGTH}
            onChange={(e) => setCode(normaliseCodeInput(e.target.value))}
          />
          <input
            className="language-name-input"
            placeholder={t("placeholder.language_name")}
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <button type="button" disabled={trimmedCode === "" || trimmedName === ""} onClick={add}>
            {t("label.save")}
          </button>
          <button type="button" className="secondary" onClick={close}>
            {t("label.cancel")}
          </button>
        </div>
      )}
    </section>
  );
}

export function OutputLanguageSection({ save }: { save: SaveSettings }) {
  const { state, t } = useApp();
  const list: SttLanguage[] = languages(state.settings).filter((l) => l.code !== "all");
  const value = typeof state.settings?.stt_output_language === "string" ? state.settings.stt_output_language : "";
  // Removing a speech language keeps it as the output language; the select still
  // shows what speech is translated into.
  const unlisted = value !== "" && !list.some((l) => l.code === value);
  return (
    <section className="settings-section">
      <h3 className="settings-section-title">{t("label.stt_output_language")}</h3>
      <p className="settings-section-desc">{t("label.stt_output_language_desc")}</p>
      <select
        className="output-language-select"
        aria-label={t("label.stt_output_language")}
        value={value}
        onChange={(e) => save({ stt_output_language: e.target.value })}
      >
        <option value="">{t("label.stt_output_none")}</option>
        {list.map((l, i) => (
          <option key={`${i}-${l.code}`} value={l.code}>
            {`${l.name} (${l.code.toUpperCase()})`}
          </option>
        ))}
        {unlisted && <option value={value}>{value.toUpperCase()}</option>}
        <option disabled>---</option>
        <option disabled>{t("label.stt_output_add_hint")}</option>
      </select>
    </section>
  );
}
