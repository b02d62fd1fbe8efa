import { useEffect, useRef, useState, type MouseEvent } from "react";
import { backendApi } from "../api/backendApi";
import { logError } from "../lib/logError";
import type { ClipboardPreview } from "../store/types";
import { AudioIcon } from "./icons";

export const COPIED_MS = 1500;
export const CHAR_COUNT_SHOWN_ABOVE = 200;

export interface CardGeometry {
  left: number;
  right: number;
  width: number;
  // offsetWidth - clientWidth of the card
  scrollbarWidth: number;
  scrolls: boolean;
}

// Clicks on the card's scroll bar or in its right sixth do not copy.
export function isCopyClick(x: number, card: CardGeometry): boolean {
  if (card.scrolls && x >= card.right - card.scrollbarWidth) return false;
  if (x > card.left + (card.width * 5) / 6) return false;
  return true;
}

export function ClipboardPreviewCard({
  preview,
  multiline,
  t,
}: {
  preview: ClipboardPreview;
  multiline: boolean;
  t: (key: string) => string;
}) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  if (preview.content_type === "image") {
    return (
      <div className="clipboard-preview clipboard-preview--image">
        {preview.preview && <img className="clipboard-preview__thumb" src={preview.preview} alt="" />}
        <span className="clipboard-preview__label">{t("label.clipboard_image")}</span>
      </div>
    );
  }

  if (preview.content_type === "audio") {
    return (
      <div className="clipboard-preview clipboard-preview--audio">
        <AudioIcon />
        <span className="clipboard-preview__label">{t("label.clipboard_audio")}</span>
        {preview.preview && <span className="clipboard-preview__text">{preview.preview}</span>}
      </div>
    );
  }

  const text = preview.preview ?? "";
  const onClick = async (event: MouseEvent<HTMLDivElement>) => {
    const el = event.currentTarget;
    const rect = el.getBoundingClientRect();
    const geometry: CardGeometry = {
      left: rect.left,
      right: rect.right,
      width: rect.width,
      scrollbarWidth: el.offsetWidth - el.clientWidth,
      scrolls: el.scrollHeight > el.clientHeight,
    };
    if (!text || !isCopyClick(event.clientX, geometry)) return;
    try {
      await backendApi.writeClipboard(text);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (e) {
      logError("Failed to copy to clipboard", e);
    }
  };

  const count = preview.char_count ?? 0;
  const classes = ["clipboard-preview", "clipboard-preview--text"];
  classes.push(multiline ? "clipboard-preview--multiline" : "clipboard-preview--single");
  if (copied) classes.push("clipboard-preview--copied");

  return (
    <div className={classes.join(" ")} title={t("label.click_to_copy")} onClick={onClick}>
      <div className="clipboard-preview__text">{text}</div>
      {copied ? (
        <span className="clipboard-preview__count">{t("label.clipboard_copied")}</span>
      ) : (
        count > CHAR_COUNT_SHOWN_ABOVE && (
          <span className="clipboard-preview__count">
            {count} {t("label.characters")}
          </span>
        )
      )}
    </div>
  );
}
