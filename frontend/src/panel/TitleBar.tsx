import type { MouseEvent } from "react";
import { logError } from "../lib/logError";
import { CloseIcon, GearIcon, MinimizeIcon } from "./icons";
import { callWindow } from "./windowActions";

// A press on the bar itself (not on one of its buttons) moves the window.
function startDrag(event: MouseEvent<HTMLElement>) {
  if (event.button !== 0) return;
  if ((event.target as HTMLElement).closest("button")) return;
  callWindow((w) => w.startDragging()).catch((e) => logError("Failed to start dragging", e));
}

interface WindowButtonsProps {
  t: (key: string) => string;
  onMinimize?: () => void;
  onClose: () => void;
}

function WindowButtons({ t, onMinimize, onClose }: WindowButtonsProps) {
  return (
    <>
      {onMinimize && (
        <button
          type="button"
          className="titlebar-button"
          title={t("label.minimize")}
          aria-label={t("label.minimize")}
          onClick={onMinimize}
        >
          <MinimizeIcon />
        </button>
      )}
      <button
        type="button"
        className="titlebar-button titlebar-button--close"
        title={t("label.close")}
        aria-label={t("label.close")}
        onClick={onClose}
      >
        <CloseIcon />
      </button>
    </>
  );
}

// Drawn by the page while the system's title bar is off.
export function CustomTitleBar({
  t,
  onSettings,
  onMinimize,
  onClose,
}: {
  t: (key: string) => string;
  onSettings?: () => void;
  onMinimize: () => void;
  onClose: () => void;
}) {
  return (
    <div className="custom-titlebar" data-drag-region onMouseDown={startDrag}>
      <img className="custom-titlebar__icon" src="/icon-32.png" alt="" width={16} height={16} draggable={false} />
      <span className="custom-titlebar__title">{t("app.name")}</span>
      <div className="custom-titlebar__buttons">
        {onSettings && (
          <button
            type="button"
            className="titlebar-button"
            title={t("label.settings")}
            aria-label={t("label.settings")}
            onClick={onSettings}
          >
            <GearIcon />
          </button>
        )}
        <WindowButtons t={t} onMinimize={onMinimize} onClose={onClose} />
      </div>
    </div>
  );
}

// The panel's own header while the system draws the title bar.
export function PanelHeader({
  t,
  onSettings,
  onMinimize,
  onClose,
}: {
  t: (key: string) => string;
  onSettings: () => void;
  onMinimize?: () => void;
  onClose: () => void;
}) {
  return (
    <div className="panel-header" data-drag-region onMouseDown={startDrag}>
      <h1 className="panel-header__title">{t("app.name")}</h1>
      <div className="panel-header__buttons">
        <button type="button" className="secondary panel-header__settings" onClick={onSettings}>
          {t("label.settings")}
        </button>
        <WindowButtons t={t} onMinimize={onMinimize} onClose={onClose} />
      </div>
    </div>
  );
}
