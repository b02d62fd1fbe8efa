import { useState } from "react";
import { backendApi } from "../../api/backendApi";
import { logError } from "../../lib/logError";
import { downloadBase64 } from "./download";
import {
  entryName,
  formatDuration,
  formatTimeOfDay,
  recordingFileName,
  type HistoryEntry,
} from "./historyFormat";

interface HistoryEntryViewProps {
  entry: HistoryEntry;
  entryKey: string;
  t: (key: string) => string;
  badgeFor: (key: string) => string | null;
  flash: (key: string, text: string) => void;
}

function Badge({ text }: { text: string | null }) {
  return text ? <span className="history-badge">{text}</span> : null;
}

export default function HistoryEntryView({ entry, entryKey, t, badgeFor, flash }: HistoryEntryViewProps) {
  const [playing, setPlaying] = useState(false);
  const key = (part: string) => `${entryKey}:${part}`;

  const copyImage = async (base64: string) => {
    try {
      await backendApi.writeClipboardImage(base64);
      flash(key("image"), t("label.clipboard_copied"));
    } catch (e) {
      logError("Failed to copy image", e);
    }
  };

  const copyText = async (part: string, text: string) => {
    try {
      await backendApi.writeClipboard(text);
      flash(key(part), t("label.clipboard_copied"));
    } catch (e) {
      logError("Failed to copy text", e);
    }
  };

  const saveAudio = (base64: string) => {
    try {
      downloadBase64(base64, recordingFileName(entry.timestamp), "audio/wav");
      flash(key("audio"), t("label.saved"));
    } catch (e) {
      logError("Failed to save audio", e);
    }
  };

  const previews: { part: string; caption: string; text: string | undefined }[] = [
    { part: "input", caption: t("label.history_input"), text: entry.input_preview },
    { part: "output", caption: t("label.history_output"), text: entry.output_preview },
  ];

  return (
    <div className={`history-entry${entry.status === "error" ? " history-entry--error" : ""}`}>
      <div className="history-entry__header">
        <span className="history-entry__name">{entryName(entry, t)}</span>
        <span className="history-entry__meta">
          {formatTimeOfDay(entry.timestamp)} · {formatDuration(entry.duration, t)} · {entry.model_id ?? ""}
        </span>
      </div>
      {entry.image_base64 && (
        <div className="history-entry__row">
          <img
            className="history-entry__thumb"
            src={`data:image/png;base64,${entry.image_base64}`}
            alt=""
            title={t("label.click_to_copy")}
            onClick={() => void copyImage(entry.image_base64 as string)}
          />
          <Badge text={badgeFor(key("image"))} />
        </div>
      )}
      {entry.audio_base64 && (
        <div className="history-entry__row">
          {playing ? (
            // Made only on request: every player holds a playback stream in the sound server.
            <audio
              className="history-entry__audio"
              controls
              autoPlay
              src={`data:audio/wav;base64,${entry.audio_base64}`}
            />
          ) : (
            <button type="button" className="secondary history-entry__play" aria-label="▶" onClick={() => setPlaying(true)}>
              ▶
            </button>
          )}
          <button
            type="button"
            className="secondary"
            title={t("label.save_audio")}
            onClick={() => saveAudio(entry.audio_base64 as string)}
          >
            {t("label.save")}
          </button>
          <Badge text={badgeFor(key("audio"))} />
        </div>
      )}
      {previews.map(({ part, caption, text }) =>
        text ? (
          <div key={part} className="history-entry__row">
            <div
              className="history-entry__preview"
              title={t("label.click_to_copy")}
              onClick={() => void copyText(part, text)}
            >
              <span className="history-entry__preview-caption">{caption}:</span> {text}
            </div>
            <Badge text={badgeFor(key(part))} />
          </div>
        ) : null,
      )}
    </div>
  );
}
