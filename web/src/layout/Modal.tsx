// The modal frame every dialog of the interface uses: an overlay, a header with the title and a
// close button, the content and an optional row of actions. Escape and a click on the overlay
// outside the dialog close it.
import { type ReactNode, useEffect } from "react";
import { useTranslation } from "react-i18next";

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
      <div className="vk-modal" role="dialog" aria-modal="true" aria-label={title} style={{ width }} data-testid={testId}>
        <div className="vk-modal-header">
          <span className="vk-modal-title">{title}</span>
          <button type="button" className="vk-icon-button" aria-label={t("common:close")} title={t("common:close")} onClick={onClose}>
            ×
          </button>
        </div>
        <div className="vk-modal-body">{children}</div>
        {actions && <div className="vk-modal-actions">{actions}</div>}
      </div>
    </div>
  );
}
