import type { KeyboardEvent } from "react";
import type { AudioRecording } from "../audio/useAudioRecording";
import { CopyIcon, MicIcon, SendIcon } from "./icons";
import { ModelSelector } from "./ModelSelector";
import { RecordingControls } from "./RecordingControls";

interface PromptBarProps {
  connected: boolean;
  hasSpeechDefault: boolean;
  processing: boolean;
  promptText: string;
  onPromptText: (text: string) => void;
  onRunDefault: (paste: boolean) => void;
  recording: AudioRecording;
  t: (key: string) => string;
}

export function PromptBar({
  connected,
  hasSpeechDefault,
  processing,
  promptText,
  onPromptText,
  onRunDefault,
  recording,
  t,
}: PromptBarProps) {
  const idle = recording.state === "idle";
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && event.ctrlKey) {
      event.preventDefault();
      onRunDefault(true);
    }
  };
  return (
    <div className={`prompt-input-bar${processing ? " processing" : ""}`}>
      {connected && <ModelSelector />}
      <textarea
        className="prompt-input"
        value={promptText}
        placeholder={t("placeholder.prompt_input")}
        aria-label={t("placeholder.prompt_input")}
        onChange={(e) => onPromptText(e.target.value)}
        onKeyDown={onKeyDown}
      />
      {hasSpeechDefault && idle && (
        <button
          type="button"
          className="panel-icon-button mic-button"
          title={t("tooltip.mic_start")}
          aria-label={t("tooltip.mic_start")}
          onClick={() => void recording.start("prompt", "text")}
        >
          <MicIcon />
        </button>
      )}
      {recording.source === "prompt" && (
        <RecordingControls recording={recording} processingWhileStopping={false} t={t} />
      )}
      {promptText.trim() !== "" && idle && (
        <>
          <button
            type="button"
            className="panel-icon-button copy-button"
            title={t("tooltip.execute_clipboard")}
            aria-label={t("tooltip.execute_clipboard")}
            onClick={() => onRunDefault(false)}
          >
            <CopyIcon />
          </button>
          <button
            type="button"
            className="panel-icon-button send-button"
            title={t("tooltip.execute_paste")}
            aria-label={t("tooltip.execute_paste")}
            onClick={() => onRunDefault(true)}
          >
            <SendIcon />
          </button>
        </>
      )}
    </div>
  );
}
