// The dialog that adds a column to a board or edits one (its status value stays as it was).
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { HEX_COLOUR, columnCreateBody, columnFormReady, columnUpdateBody, type Column, type Id } from "./boardsModel";
import { Actions, useFirstField, useSave } from "./DialogParts";

const pm = ProjectManagementClient;

export function ColumnDialog({
  boardId,
  column,
  onClose,
  onSaved,
}: {
  boardId: Id;
  column: Column | null;
  onClose(): void;
  onSaved(): void;
}) {
  const { t } = useTranslation();
  const first = useFirstField();
  const [title, setTitle] = useState(column?.title ?? "");
  const [statusValue, setStatusValue] = useState(column?.statusValue ?? "");
  const [color, setColor] = useState(column ? column.color || "#6b7280" : "#3b82f6");
  const { busy, run } = useSave();
  const form = { title, statusValue, color };
  const save = async () => {
    const ok = column
      ? await run(() => pm.updateColumn(column.id, columnUpdateBody(form)!))
      : await run(() => pm.createColumn(columnCreateBody(form, boardId)!));
    if (ok) onSaved();
  };
  return (
    <Modal
      open
      title={column ? t("boards:editColumn") : t("boards:addColumn")}
      onClose={onClose}
      testId="column-dialog"
      actions={
        <Actions
          onCancel={onClose}
          onSave={() => void save()}
          ready={columnFormReady(form)}
          busy={busy}
          editing={column !== null}
        />
      }
    >
      <div className="vk-pm-form">
        <label className="vk-field">
          <span>{t("boards:titleRequired")}</span>
          <input
            className="vk-input"
            ref={first}
            name="title"
            placeholder={t("boards:columnTitlePlaceholder")}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
        </label>
        <label className="vk-field">
          <span>{t("boards:statusValueRequired")}</span>
          <input
            className="vk-input vk-pm-mono"
            name="statusValue"
            placeholder={t("boards:statusValuePlaceholder")}
            value={statusValue}
            disabled={column !== null}
            onChange={(e) => setStatusValue(e.target.value)}
          />
        </label>
        <div className="vk-field">
          <span>{t("settings:colorTheme")}</span>
          <div className="vk-pm-colour">
            <input
              type="color"
              aria-label={t("settings:colorTheme")}
              value={HEX_COLOUR.test(color) ? color : "#6b7280"}
              onChange={(e) => setColor(e.target.value)}
            />
            <input
              className="vk-input vk-pm-mono"
              name="color"
              value={color}
              onChange={(e) => setColor(e.target.value)}
            />
            <span className="vk-pm-swatch" style={{ background: color }} aria-hidden="true" />
          </div>
        </div>
      </div>
    </Modal>
  );
}
