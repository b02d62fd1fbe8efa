import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { backendApi } from "../api/backendApi";
import { useApp } from "../store/AppContext";
import "./editors.css";

export interface EditorLink {
  symbol: string;
  label: string;
  onClick: () => void;
}

interface EditorDialogProps {
  title: string;
  instruction: string;
  areaRef: RefObject<HTMLDivElement | null>;
  areaProps: React.HTMLAttributes<HTMLDivElement>;
  area: ReactNode;
  links: EditorLink[];
  extra?: ReactNode;
  notes?: ReactNode;
  onSave: () => void;
  onCancel: () => void;
}

// Well within the minute after which the backend resumes the triggers unasked.
export const TRIGGER_PAUSE_RENEWAL_MS = 20_000;

// The frame both trigger editors share: dimmed layer, recording area, links, notes, buttons.
// A click on the dimmed layer beside the dialog counts as Save.
export default function EditorDialog(props: EditorDialogProps) {
  const { t } = useApp();
  const pressedOnOverlay = useRef(false);
  const { areaRef } = props;

  // The keys and buttons being recorded must not run the actions they belong
  // to (or paste into this very box): no global trigger runs while it is open.
  // The backend ends a pause that is not renewed in time by itself (for a page
  // that died), so an open editor renews it.
  useEffect(() => {
    let last: Promise<unknown> = Promise.resolve();
    // One call at a time: a renewal answered after the resume would pause again.
    const send = (paused: boolean) => {
      last = last.then(() => backendApi.setTriggersPaused(paused)).catch(() => {});
    };
    send(true);
    const renewal = window.setInterval(() => send(true), TRIGGER_PAUSE_RENEWAL_MS);
    // A page being left unmounts nothing, and waits for no earlier call; the
    // backend also resumes them then.
    const leave = () => {
      backendApi.setTriggersPaused(false).catch(() => {});
    };
    window.addEventListener("pagehide", leave);
    return () => {
      window.clearInterval(renewal);
      window.removeEventListener("pagehide", leave);
      send(false);
    };
  }, []);

  useEffect(() => {
    const timer = window.setTimeout(() => areaRef.current?.focus(), 100);
    return () => window.clearTimeout(timer);
  }, [areaRef]);

  return (
    <div
      className="modal-overlay hotkey-editor-overlay"
      onMouseDown={(e) => {
        pressedOnOverlay.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        // Only a press and release both beside the dialog closes it.
        if (e.target === e.currentTarget && pressedOnOverlay.current) props.onSave();
        pressedOnOverlay.current = false;
      }}
    >
      <div className="modal-content glass-pane hotkey-editor" role="dialog" aria-label={props.title}>
        <h3 className="modal-title">{props.title}</h3>
        <p className="hotkey-editor-instruction">{props.instruction}</p>
        <div
          ref={props.areaRef}
          className="hotkey-editor-recording"
          tabIndex={0}
          data-testid="hotkey-editor-recording"
          {...props.areaProps}
        >
          {props.area}
        </div>
        <div className="hotkey-editor-links">
          {props.links.map((link) => (
            <button
              key={link.label}
              type="button"
              className="hotkey-editor-link"
              onClick={link.onClick}
              title={link.label}
            >
              <span aria-hidden="true">{link.symbol}</span> {link.label}
            </button>
          ))}
        </div>
        {props.extra}
        {props.notes}
        <div className="modal-buttons">
          <button type="button" className="secondary" onClick={props.onCancel}>
            {t("label.cancel_edit")}
          </button>
          <button type="button" className="modal-confirm" onClick={props.onSave}>
            {t("label.save")}
          </button>
        </div>
      </div>
    </div>
  );
}

// Gives the focus back to the recording area shortly after a link was used.
export function useRefocus(areaRef: RefObject<HTMLDivElement | null>) {
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  return () => {
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => areaRef.current?.focus(), 50);
  };
}
