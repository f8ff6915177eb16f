// The files a message or a conversation changed, and the review of their diffs.
import { useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "../../ui/Modal";
import { parseUnifiedDiff } from "./diff";
import { DiffView, FileStatusBadge } from "./DiffView";
import { filterChangedFiles, sumChanges } from "./messages";
import type { ChangedFile } from "./types";

function FileRow({ file, active, onClick }: { file: ChangedFile; active?: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      className="vk-r-file-row"
      aria-current={active || undefined}
      onClick={onClick}
      title={file.path}
    >
      <span aria-hidden="true">{file.isNew ? "＋" : file.isDelete ? "－" : "●"}</span>
      <span className="vk-r-file-name">{file.name}</span>
      <span className="vk-r-muted vk-r-file-dir">{file.dir}</span>
      <span className="vk-r-add">+{file.additions}</span>
      <span className="vk-r-del">-{file.deletions}</span>
    </button>
  );
}

export interface ChangedFilesBlockProps {
  files: ChangedFile[];
  // Opens the review at that file (index into `files`).
  onOpenReview?(files: ChangedFile[], index: number): void;
  initiallyOpen?: boolean;
}

export function ChangedFilesBlock({ files, onOpenReview, initiallyOpen = true }: ChangedFilesBlockProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(initiallyOpen);
  if (files.length === 0) return null;
  const totals = sumChanges(files);
  return (
    <div className="vk-r-changed">
      <div className="vk-r-changed-head">
        <button type="button" className="vk-r-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
          <span aria-hidden="true">{open ? "▾" : "▸"}</span> {t("agentic:changedFiles")}{" "}
          <span className="vk-r-muted">{files.length}</span>
          <span className="vk-r-add">+{totals.additions}</span>
          <span className="vk-r-del">-{totals.deletions}</span>
        </button>
        {onOpenReview && (
          <button type="button" className="vk-button vk-small" onClick={() => onOpenReview(files, 0)}>
            {t("agentic:openDiff")}
          </button>
        )}
      </div>
      {open && (
        <div className="vk-r-changed-list">
          {files.map((f, i) => (
            <FileRow key={f.path} file={f} onClick={() => onOpenReview?.(files, i)} />
          ))}
        </div>
      )}
    </div>
  );
}

export interface ReviewProps {
  files: ChangedFile[];
  initialIndex?: number;
  // When given, the review can close ("Close" without files, the modal's own close otherwise).
  onClose?(): void;
}

// The review's content: the file rail and the chosen file's diff side by side.
export function ReviewView({ files, initialIndex = 0, onClose }: ReviewProps) {
  const { t } = useTranslation();
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState(files[initialIndex]?.path ?? files[0]?.path ?? "");
  const shown = useMemo(() => filterChangedFiles(files, query), [files, query]);
  const file = files.find((f) => f.path === chosen) ?? files[0];
  const parsed = useMemo(() => (file ? parseUnifiedDiff(file.diff) : []), [file]);
  if (files.length === 0) {
    return (
      <div className="vk-r-review-empty">
        <div>{t("agentic:noChangesToReview")}</div>
        <div className="vk-r-muted">{t("agentic:noEditsYet")}</div>
        {onClose && (
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:close")}
          </button>
        )}
      </div>
    );
  }
  const totals = sumChanges(files);
  return (
    <div className="vk-r-review">
      <div className="vk-r-review-rail">
        <div className="vk-r-review-title">
          <span>{t("agentic:sessionReview")}</span>
          <span className="vk-r-muted">{files.length}</span>
          <span className="vk-r-add">+{totals.additions}</span>
          <span className="vk-r-del">-{totals.deletions}</span>
        </div>
        <input
          className="vk-input"
          value={query}
          placeholder={t("agentic:filterFiles")}
          aria-label={t("agentic:filterFiles")}
          onChange={(e) => setQuery(e.target.value)}
        />
        {shown.length === 0 ? (
          <div className="vk-r-muted">{t("agentic:noFilesMatch", { text: query })}</div>
        ) : (
          shown.map((f) => (
            <FileRow key={f.path} file={f} active={f.path === file?.path} onClick={() => setChosen(f.path)} />
          ))
        )}
      </div>
      <div className="vk-r-review-main">
        {file && parsed.length > 0 && (
          <DiffView
            key={file.path}
            files={parsed}
            text={file.diff}
            initialMode="split"
            maxHeight={null}
            toolbar={false}
          />
        )}
        {file && parsed.length === 0 && (
          <>
            <div className="vk-diff-file-head">
              <span className="vk-diff-path">{file.path}</span>
              <FileStatusBadge file={file} />
              <span className="vk-r-add">+{file.additions}</span>
              <span className="vk-r-del">-{file.deletions}</span>
            </div>
            <pre className="vk-r-pre">{file.diff}</pre>
          </>
        )}
      </div>
    </div>
  );
}

// The review as a modal; a click outside closes it.
export function ReviewModal({ open, files, initialIndex, onClose }: ReviewProps & { open: boolean; onClose(): void }) {
  const { t } = useTranslation();
  return (
    <Modal open={open} title={t("agentic:sessionReview")} width={1000} onClose={onClose} testId="session-review">
      <ReviewView files={files} initialIndex={initialIndex} onClose={onClose} />
    </Modal>
  );
}
