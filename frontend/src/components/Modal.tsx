import { useCallback, useState, type ReactNode } from "react";
import { useApp } from "../store/AppContext";

export interface ModalProps {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  // Left out for alerts.
  cancelLabel?: string;
  onCancel?: () => void;
}

// No Escape handling and no closing on a click outside: the user answers it.
export function Modal({ title, message, confirmLabel, onConfirm, cancelLabel, onCancel }: ModalProps) {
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
          <button type="button" className="modal-confirm" onClick={onConfirm}>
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
