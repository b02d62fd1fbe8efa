export function AudioModeSwitch({
  mode,
  onChange,
  t,
}: {
  mode: string;
  onChange: (mode: "answer" | "transcribe") => void;
  t: (key: string) => string;
}) {
  const transcribe = mode === "transcribe";
  const segment = (value: "answer" | "transcribe", key: string, active: boolean) => (
    <button
      type="button"
      className={`audio-mode-switch__segment${active ? " audio-mode-switch__segment--active" : ""}`}
      aria-pressed={active}
      onClick={() => {
        if (!active) onChange(value);
      }}
    >
      {t(key)}
    </button>
  );
  return (
    <div className="audio-mode-switch" role="group">
      {segment("answer", "label.audio_mode_answer", !transcribe)}
      {segment("transcribe", "label.audio_mode_transcribe", transcribe)}
    </div>
  );
}
