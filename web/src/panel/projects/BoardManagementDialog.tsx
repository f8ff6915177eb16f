// The list of a project's boards, each to edit or delete.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import type { Board, Id } from "./boardsModel";

const pm = ProjectManagementClient;

export function BoardManagementDialog({
  boards,
  onClose,
  onEdit,
  onDeleted,
}: {
  boards: Board[];
  onClose(): void;
  onEdit(b: Board): void;
  onDeleted(id: Id): void;
}) {
  const { t } = useTranslation();
  const [deleting, setDeleting] = useState<Id | null>(null);
  const remove = async (b: Board) => {
    setDeleting(b.id);
    try {
      await pm.apiFetch("DELETE", `/api/v2/ProjectBoard/Delete/${encodeURIComponent(String(b.id))}`);
    } catch {
      // The reload shows whether it went.
    } finally {
      setDeleting(null);
      onDeleted(b.id);
    }
  };
  return (
    <Modal
      open
      title={t("boards:boardManagement", { count: boards.length })}
      width={480}
      onClose={onClose}
      testId="board-management-dialog"
    >
      {boards.length === 0 ? (
        <div className="vk-empty-state">{t("projects:noBoards")}</div>
      ) : (
        <ul className="vk-pm-list">
          {boards.map((b) => (
            <li key={String(b.id)} className="vk-pm-list-row" data-board={String(b.id)}>
              <div className="vk-pm-grow">
                <div className="vk-pm-strong">{b.title || t("boards:board")}</div>
                <div className="vk-pm-muted">
                  {b.type || t("boards:typeBoard")} · {b.status || t("boards:active")}
                </div>
              </div>
              <button
                type="button"
                className="vk-icon-button"
                aria-label={t("common:edit")}
                title={t("common:edit")}
                onClick={() => onEdit(b)}
              >
                ✎
              </button>
              <button
                type="button"
                className={`vk-icon-button${deleting === b.id ? " vk-spin" : ""}`}
                aria-label={t("common:delete")}
                title={t("common:delete")}
                disabled={deleting !== null}
                onClick={() => void remove(b)}
              >
                {deleting === b.id ? "⟳" : "✕"}
              </button>
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}
