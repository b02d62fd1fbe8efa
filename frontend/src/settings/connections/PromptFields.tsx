import type { AudioMode, TextMember } from "./useConnectionForm";

interface PromptFieldsProps {
  value: string;
  member: "system_prompt" | "system_prompt_transcribe";
  audioCapable: boolean;
  audioMode: AudioMode;
  t: (key: string) => string;
  onText: (member: TextMember, value: string) => void;
  onLeave: () => void;
  onAudioMode: (mode: AudioMode) => void;
  onReset: () => void;
}

const MODES: { mode: AudioMode; label: string }[] = [
  { mode: "answer", label: "label.audio_mode_answer" },
  { mode: "transcribe", label: "label.audio_mode_transcribe" },
];

export default function PromptFields(props: PromptFieldsProps) {
  const { value, member, audioCapable, audioMode, t } = props;
  return (
    <div className="conn-prompt">
      <div className="conn-prompt__head">
        <span className="conn-field__label">{t("label.system_prompt")}</span>
        {audioCapable && (
          <div
            className="conn-segmented"
            role="group"
            aria-label={`${t("label.audio_mode_answer")} / ${t("label.audio_mode_transcribe")}`}
          >
            {MODES.map((m) => (
              <button
                key={m.mode}
                type="button"
                className={`conn-segmented__part${audioMode === m.mode ? " conn-segmented__part--active" : ""}`}
                aria-pressed={audioMode === m.mode}
                onClick={() => props.onAudioMode(m.mode)}
              >
                {t(m.label)}
              </button>
            ))}
          </div>
        )}
        <button type="button" className="secondary conn-small-button" onClick={props.onReset}>
          {t("label.reset_prompt")}
        </button>
      </div>
      <textarea
        rows={4}
        aria-label={t("label.system_prompt")}
        placeholder={t("placeholder.system_prompt")}
        data-member={member}
        value={value}
        onChange={(e) => props.onText(member, e.target.value)}
        onBlur={props.onLeave}
      />
    </div>
  );
}
