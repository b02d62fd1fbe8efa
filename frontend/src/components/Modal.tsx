import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { useApp } from "../store/AppContext";

export interface ModalProps {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  // Left out for alerts.
  cancelLabel?: string;
  onCancel?: () => void;
  // Where an alert gives the focus back when nothing outside a dialog has it as it opens.
  lastFocus?: RefObject<HTMLElement | null>;
}

const outsideDialogs = (el: Element | null): el is HTMLElement =>
  el instanceof HTMLElement && el !== document.body && el.isConnected && !el.closest(".modal-overlay");

// No closing on a click outside: the user answers it. An alert takes the
// keyboard (the view behind it takes no clicks): the focus is on OK, Enter and
// Escape close it, and the focus goes back where it was.
export function Modal({ title, message, confirmLabel, onConfirm, cancelLabel, onCancel, lastFocus }: ModalProps) {
  const confirmRef = useRef<HTMLButtonElement>(null);
  const confirmNow = useRef(onConfirm);
  useLayoutEffect(() => {
    confirmNow.current = onConfirm;
  });
  const isAlert = !onCancel;

  useEffect(() => {
    if (!isAlert) return;
    const active = document.activeElement;
    const before = outsideDialogs(active) ? active : (lastFocus?.current ?? null);
    confirmRef.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if ((e.key !== "Enter" && e.key !== "Escape") || e.isComposing) return;
      // Also keeps a focused OK from acting on the same key a second time.
      e.preventDefault();
      e.stopPropagation();
      confirmNow.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || now === confirmRef.current;
      if (lost && outsideDialogs(before)) before.focus();
    };
  }, [isAlert, lastFocus]);

  return (
    <div className="modal-overlay">
      <div className="modal-content glass-pane" role="dialog" aria-modal="true" aria-label={title}>
        <h3 className="modal-title">{title}</h3>
        <div className="modal-message">{message}</div>
        <div className="modal-buttons">
          {onCancel && (
            <button type="button" className="secondary" onClick={onCancel}>
              {cancelLabel}
            </button>
          )}
          <button type="button" className="modal-confirm" onClick={onConfirm} ref={confirmRef}>
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

type Pending =
  | { kind: "alert"; message: string }
  | { kind: "confirm"; message: string; action: () => void };

export function useModal(): {
  modal: ReactNode;
  alert: (message: string) => void;
  confirm: (message: string, action: () => void) => void;
} {
  const { t } = useApp();
  const [pending, setPending] = useState<Pending | null>(null);
  // A button disabled while its work runs drops the focus to the page before
  // the alert about that work opens: the alert returns it there all the same.
  const lastFocus = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const note = (e: FocusEvent) => {
      if (outsideDialogs(e.target as Element | null)) lastFocus.current = e.target as HTMLElement;
    };
    document.addEventListener("focusin", note);
    return () => document.removeEventListener("focusin", note);
  }, []);

  const alert = useCallback((message: string) => setPending({ kind: "alert", message }), []);
  const confirm = useCallback(
    (message: string, action: () => void) => setPending({ kind: "confirm", message, action }),
    [],
  );

  let modal: ReactNode = null;
  if (pending?.kind === "alert") {
    modal = (
      <Modal
        title={t("app.name")}
        message={pending.message}
        confirmLabel={t("label.ok")}
        onConfirm={() => setPending(null)}
        lastFocus={lastFocus}
      />
    );
  } else if (pending?.kind === "confirm") {
    const { action } = pending;
    modal = (
      <Modal
        title={t("label.delete_confirm")}
        message={pending.message}
        confirmLabel={t("label.ok")}
        cancelLabel={t("label.cancel")}
        onConfirm={() => {
          setPending(null);
          action();
        }}
        onCancel={() => setPending(null)}
      />
    );
  }

  return { modal, alert, confirm };
}
