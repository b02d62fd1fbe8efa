import type { AudioRecording } from "../audio/useAudioRecording";
import { HotkeyBadges } from "../components/HotkeyBadges";
import type { Action, Connection, SttLanguage } from "../store/types";
import { AudioModeSwitch } from "./AudioModeSwitch";
import type { ActionCardState, Languages } from "./derive";
import { CopyIcon } from "./icons";
import { LanguageChips } from "./LanguageChips";
import { RecordingControls } from "./RecordingControls";

export interface ActionCardProps {
  action: Action;
  card: ActionCardState;
  recording: AudioRecording;
  onRun: (actionId: string, paste: boolean) => void;
  languages: SttLanguage[];
  selectedLanguages: Languages;
  onLanguageLeft: (code: string) => void;
  onLanguageRight: (code: string) => void;
  audioConnection: Connection | null;
  onAudioMode: (mode: "answer" | "transcribe") => void;
  t: (key: string) => string;
}

export function ActionCard({
  action,
  card,
  recording,
  onRun,
  languages,
  selectedLanguages,
  onLanguageLeft,
  onLanguageRight,
  audioConnection,
  onAudioMode,
  t,
}: ActionCardProps) {
  const name = action.custom_name || t(action.display_key);
  const description = action.custom_description || t(action.description_key);
  const buttonsDisabled = card.disabled || recording.state !== "idle";
  const actionRecording = card.speech && recording.source === "action" && recording.state !== "idle";

  const mainLabel = card.setupRequired
    ? t("label.setup")
    : card.speech || action.mode === "ai_transform"
      ? t("label.ai_paste")
      : t("label.paste");

  const onCopy = () => (card.speech ? void recording.start("action", "clipboard") : onRun(action.id, false));
  const onMain = () => (card.speech ? void recording.start("action", "paste") : onRun(action.id, true));

  return (
    <div
      className={`panel-action${card.disabled ? " panel-action--disabled" : ""}`}
      data-action-id={action.id}
    >
      <div className="panel-action__info">
        <div className="panel-action__name-line">
          <span className="panel-action__name">{name}</span>
          {action.direct_hotkey && <HotkeyBadges hotkey={action.direct_hotkey} size="small" />}
          {action.panel_quick_key !== undefined && action.panel_quick_key !== null && (
            <span className="panel-action__quick-key">{action.panel_quick_key}</span>
          )}
          {card.setupRequired && <span className="setup-required-tag">{t("label.setup_required")}</span>}
        </div>
        <div className="panel-action__description">{description}</div>
        {card.speech && audioConnection && (
          <AudioModeSwitch mode={audioConnection.audio_mode ?? ""} onChange={onAudioMode} t={t} />
        )}
        {card.speech && languages.length > 0 && (
          <LanguageChips
            languages={languages}
            selected={selectedLanguages}
            onLeft={onLanguageLeft}
            onRight={onLanguageRight}
            t={t}
          />
        )}
      </div>
      <div className="panel-action__buttons">
        {actionRecording ? (
          <RecordingControls recording={recording} processingWhileStopping t={t} />
        ) : (
          <>
            {!card.setupRequired && (
              <button
                type="button"
                className="panel-icon-button copy-button"
                title={t("tooltip.execute_clipboard")}
                aria-label={`${name}: ${t("tooltip.execute_clipboard")}`}
                disabled={buttonsDisabled}
                onClick={onCopy}
              >
                <CopyIcon />
              </button>
            )}
            <button
              type="button"
              className="action-button"
              aria-label={`${name}: ${mainLabel}`}
              disabled={card.setupRequired || buttonsDisabled}
              onClick={onMain}
            >
              {mainLabel}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
