import type { AudioRecording } from "../audio/useAudioRecording";
import { PauseIcon, ResumeIcon, StopIcon } from "./icons";

// Status and buttons of a recording that is under way. The prompt bar shows
// nothing while stopping; the action cards show "processing" for it.
export function RecordingControls({
  recording,
  processingWhileStopping,
  t,
}: {
  recording: AudioRecording;
  processingWhileStopping: boolean;
  t: (key: string) => string;
}) {
  const stop = (
    <button
      type="button"
      className="panel-icon-button recording-stop"
      title={t("tooltip.mic_stop")}
      aria-label={t("tooltip.mic_stop")}
      onClick={() => void recording.stop()}
    >
      <StopIcon />
    </button>
  );
  switch (recording.state) {
    case "recording":
      return (
        <div className="recording-controls">
          <span className="recording-status recording-status--recording">{t("label.recording")}</span>
          <button
            type="button"
            className="panel-icon-button recording-pause"
            title={t("tooltip.mic_pause")}
            aria-label={t("tooltip.mic_pause")}
            onClick={() => recording.pause()}
          >
            <PauseIcon />
          </button>
          {stop}
        </div>
      );
    case "paused":
      return (
        <div className="recording-controls">
          <span className="recording-status recording-status--paused">{t("label.paused")}</span>
          <button
            type="button"
            className="panel-icon-button recording-resume"
            title={t("tooltip.mic_resume")}
            aria-label={t("tooltip.mic_resume")}
            onClick={() => recording.resume()}
          >
            <ResumeIcon />
          </button>
          {stop}
        </div>
      );
    case "stopping":
      if (!processingWhileStopping) return null;
      return (
        <div className="recording-controls">
          <span className="recording-status recording-status--processing">{t("label.processing")}</span>
        </div>
      );
    case "processing":
      return (
        <div className="recording-controls">
          <span className="recording-status recording-status--processing">{t("label.processing")}</span>
        </div>
      );
    default:
      return null;
  }
}
