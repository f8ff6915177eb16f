// The column templates: the list, applied to the open board, edited, removed or seeded with
// the panel's defaults.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { ProjectManagementClient } from "./projectManagementClient";
import { DEFAULT_TEMPLATE_ITEMS, itemsText, templateBody, type ColumnTemplate, type Id } from "./boardsModel";
import { useSave } from "./DialogParts";

const pm = ProjectManagementClient;

export function ColumnTemplatesDialog({
  boardId,
  templates,
  onClose,
  onChanged,
  onApplied,
}: {
  boardId: Id | null;
  templates: ColumnTemplate[];
  onClose(): void;
  onChanged(): void;
  onApplied(): void;
}) {
  const { t } = useTranslation();
  const [editor, setEditor] = useState<{ id: Id | null; title: string; description: string; items: string } | null>(
    null,
  );
  const [seeding, setSeeding] = useState(false);
  const { busy, run } = useSave();
  const save = async () => {
    if (!editor) return;
    const body = templateBody(editor.title, editor.description, editor.items);
    if (!body) return;
    const id = editor.id;
    const ok = id === null ? await run(() => pm.createTemplate(body)) : await run(() => pm.updateTemplate(id, body));
    if (ok) {
      setEditor(null);
      onChanged();
    }
  };
  const seed = async () => {
    setSeeding(true);
    try {
      await pm.seedTemplates();
    } catch {
      // The list below says what the panel has.
    } finally {
      setSeeding(false);
      onChanged();
    }
  };
  return (
    <Modal open title={t("projects:templates")} width={520} onClose={onClose} testId="templates-dialog">
      {editor ? (
        <div className="vk-pm-form" data-testid="template-editor">
          <input
            className="vk-input"
            name="templateTitle"
            autoFocus
            placeholder={t("boards:templateTitle")}
            aria-label={t("boards:templateTitle")}
            value={editor.title}
            onChange={(e) => setEditor({ ...editor, title: e.target.value })}
          />
          <input
            className="vk-input"
            name="templateDescription"
            placeholder={t("common:description")}
            aria-label={t("common:description")}
            value={editor.description}
            onChange={(e) => setEditor({ ...editor, description: e.target.value })}
          />
          <textarea
            className="vk-input vk-pm-mono"
            name="templateItems"
            rows={10}
            aria-label={t("boards:templateItems")}
            value={editor.items}
            onChange={(e) => setEditor({ ...editor, items: e.target.value })}
          />
          <div className="vk-pm-row">
            <span className="vk-header-fill" />
            <button type="button" className="vk-button" onClick={() => setEditor(null)}>
              {t("common:cancel")}
            </button>
            <button
              type="button"
              className="vk-button primary"
              data-action="save-template"
              disabled={busy}
              onClick={() => void save()}
            >
              {t("common:save")}
            </button>
          </div>
        </div>
      ) : (
        <div className="vk-pm-form">
          <div className="vk-pm-row">
            <button
              type="button"
              className="vk-button primary"
              onClick={() =>
                setEditor({ id: null, title: "", description: "", items: itemsText(DEFAULT_TEMPLATE_ITEMS) })
              }
            >
              {t("boards:newTemplate")}
            </button>
            <button type="button" className="vk-button" disabled={seeding} onClick={() => void seed()}>
              {seeding ? t("boards:seeding") : t("boards:seedDefaults")}
            </button>
          </div>
          {templates.length === 0 ? (
            <div className="vk-empty-state">{t("projects:noTemplates")}</div>
          ) : (
            <ul className="vk-pm-list">
              {templates.map((tp) => (
                <li key={String(tp.id)} className="vk-pm-list-row" data-template={String(tp.id)}>
                  <div className="vk-pm-grow">
                    <div className="vk-pm-strong">{tp.title}</div>
                    <div className="vk-pm-muted">
                      {tp.description || t("common:noData")} · {t("boards:columnCount", { count: tp.items.length })}
                    </div>
                  </div>
                  {boardId !== null && (
                    <button
                      type="button"
                      className="vk-button"
                      onClick={() => {
                        pm.applyTemplate(boardId, tp.id)
                          .catch(() => {})
                          .finally(onApplied);
                      }}
                    >
                      {t("common:apply")}
                    </button>
                  )}
                  <button
                    type="button"
                    className="vk-icon-button"
                    aria-label={t("common:edit")}
                    title={t("common:edit")}
                    onClick={() =>
                      setEditor({ id: tp.id, title: tp.title, description: tp.description, items: itemsText(tp.items) })
                    }
                  >
                    ✎
                  </button>
                  <button
                    type="button"
                    className="vk-icon-button"
                    aria-label={t("common:delete")}
                    title={t("common:delete")}
                    onClick={() => {
                      pm.deleteTemplate(tp.id)
                        .catch(() => {})
                        .finally(onChanged);
                    }}
                  >
                    ✕
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </Modal>
  );
}
