import type { CSSProperties } from "react";
import type { AppConfig } from "../store/types";

function isFullHex(colour: unknown): colour is string {
  return typeof colour === "string" && colour.length >= 7;
}

// Style of a glass pane (panel, settings view) from the appearance settings.
export function themeStyle(app: AppConfig | null | undefined): CSSProperties {
  const opacity = typeof app?.ui_opacity === "number" ? app.ui_opacity : 1;
  const opaque = opacity >= 1;
  const style: Record<string, string> = {};

  if (isFullHex(app?.ui_color)) {
    const hex = app.ui_color;
    const r = parseInt(hex.slice(1, 3), 16);
    const g = parseInt(hex.slice(3, 5), 16);
    const b = parseInt(hex.slice(5, 7), 16);
    style.background = opaque ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${opacity})`;
    // What is drawn over the pane's content (the panel's messages) needs it without transparency.
    style["--pane-solid"] = `rgb(${r}, ${g}, ${b})`;
  } else {
    style.background = opaque ? "var(--bg-color)" : `rgba(var(--bg-rgb), ${opacity})`;
  }

  const blur = opaque ? "none" : `blur(${10 + 15 * opacity}px)`;
  style.backdropFilter = blur;
  style.WebkitBackdropFilter = blur;

  if (isFullHex(app?.ui_text_color)) style.color = app.ui_text_color;
  if (isFullHex(app?.ui_box_color)) style["--input-bg"] = app.ui_box_color;

  return style as CSSProperties;
}
