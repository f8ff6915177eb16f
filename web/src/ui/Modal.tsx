// The modal frame every dialog of the interface uses: an overlay, a header with the title and a
// close button, the content and an optional row of actions. Escape and a click on the overlay
// outside the dialog close it.
import { type ReactNode, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { focusActiveTerminal } from "../services/terminalHosts";

export interface ModalProps {
  open: boolean;
  title: string;
  width?: number;
  onClose(): void;
  actions?: ReactNode;
  children?: ReactNode;
  testId?: string;
}

export function Modal({ open, title, width = 440, onClose, actions, children, testId }: ModalProps) {
  const { t } = useTranslation();
  const dialog = useRef<HTMLDivElement>(null);
  useReturnFocus(open, dialog);
  // The dialog takes the keyboard from whatever is behind it (a terminal would take the keys).
  useEffect(() => {
    if (open) dialog.current?.focus();
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open, onClose]);
  if (!open) return null;
  return (
    <div className="vk-modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={dialog}
        tabIndex={-1}
        className="vk-modal"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        style={{ width }}
        data-testid={testId}
      >
        <div className="vk-modal-header">
          <span className="vk-modal-title">{title}</span>
          <button
            type="button"
            className="vk-icon-button"
            aria-label={t("common:close")}
            title={t("common:close")}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="vk-modal-body">{children}</div>
        {actions && <div className="vk-modal-actions">{actions}</div>}
      </div>
    </div>
  );
}

// While a dialog is open it has the keyboard; when it closes and the keyboard would otherwise be
// left nowhere, it goes back to what had it before the dialog opened (a terminal, a field), or
// else to the terminal in front.
export function useReturnFocus(open: boolean, dialog: React.RefObject<HTMLElement | null>): void {
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    return () => {
      const now = document.activeElement;
      const lost = !now || now === document.body || !now.isConnected || (dialog.current?.contains(now) ?? false);
      if (!lost) return;
      if (before && before !== document.body && before.isConnected) before.focus();
      else focusActiveTerminal(false);
    };
  }, [open, dialog]);
}
