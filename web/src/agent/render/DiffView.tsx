// A unified diff as files of numbered lines, unified or side by side. Long diffs draw only the
// rows around what is visible, so a 10,000-line edit costs what a screenful does.
import { type CSSProperties, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { CopyButton } from "../../ui/CopyButton";
import {
  DIFF_ROW_PX,
  diffFilePath,
  diffTotals,
  diffWindow,
  isWindowed,
  parseUnifiedDiff,
  type RowWindow,
  splitRows,
} from "./diff";
import type { DiffFile, DiffLine } from "./types";

export type DiffMode = "unified" | "split";

type Row =
  | { kind: "file"; file: DiffFile }
  | { kind: "line"; line: DiffLine }
  | { kind: "pair"; left: DiffLine | null; right: DiffLine | null };

function flatten(files: DiffFile[], mode: DiffMode): { rows: Row[]; lineRows: number } {
  const rows: Row[] = [];
  let lineRows = 0;
  for (const file of files) {
    rows.push({ kind: "file", file });
    if (mode === "unified") {
      for (const line of file.lines) rows.push({ kind: "line", line });
      lineRows += file.lines.length;
    } else {
      const pairs = splitRows(file.lines);
      for (const r of pairs) rows.push(r.kind === "span" ? { kind: "line", line: r.line } : r);
      lineRows += pairs.length;
    }
  }
  return { rows, lineRows };
}

const SIGN: Record<string, string> = { add: "+", del: "-", ctx: " ", hunk: "", meta: "" };

export function FileStatusBadge({ file }: { file: { isNew: boolean; isDelete: boolean } }) {
  const { t } = useTranslation();
  const kind = file.isNew ? "added" : file.isDelete ? "deleted" : "modified";
  const text = file.isNew
    ? t("agentic:fileAdded")
    : file.isDelete
      ? t("agentic:fileDeleted")
      : t("agentic:fileModified");
  return <span className={`vk-diff-badge vk-diff-${kind}`}>{text}</span>;
}

export function FileHead({ file }: { file: DiffFile }) {
  return (
    <div className="vk-diff-file-head">
      <span aria-hidden="true">{file.isNew ? "＋" : file.isDelete ? "－" : "●"}</span>
      <span className="vk-diff-path">{diffFilePath(file)}</span>
      <FileStatusBadge file={file} />
      <span className="vk-r-add">+{file.additions}</span>
      <span className="vk-r-del">-{file.deletions}</span>
    </div>
  );
}

function Side({ line }: { line: DiffLine | null }) {
  if (!line) return <span className="vk-diff-side vk-diff-empty" />;
  const no = line.type === "add" ? line.newNo : line.oldNo;
  return (
    <span className={`vk-diff-side vk-diff-${line.type}`}>
      <span className="vk-diff-no">{no ?? ""}</span>
      <span className="vk-diff-sign">{SIGN[line.type]}</span>
      <span className="vk-diff-text">{line.text}</span>
    </span>
  );
}

function RowView({ row, style }: { row: Row; style?: CSSProperties }) {
  if (row.kind === "file") {
    return (
      <div className="vk-diff-row vk-diff-row-file" style={style}>
        <FileHead file={row.file} />
      </div>
    );
  }
  if (row.kind === "pair") {
    return (
      <div className="vk-diff-row vk-diff-row-split" style={style}>
        <Side line={row.left} />
        <Side line={row.right} />
      </div>
    );
  }
  const { line } = row;
  const across = line.type === "hunk" || line.type === "meta";
  return (
    <div className={`vk-diff-row vk-diff-${line.type}`} style={style} data-diff-row>
      {!across && <span className="vk-diff-no">{line.oldNo ?? ""}</span>}
      {!across && <span className="vk-diff-no">{line.newNo ?? ""}</span>}
      {!across && <span className="vk-diff-sign">{SIGN[line.type]}</span>}
      <span className="vk-diff-text">{line.text}</span>
    </div>
  );
}

export interface DiffViewProps {
  // The unified diff text; parsed here unless `files` is given.
  text?: string;
  files?: DiffFile[];
  initialMode?: DiffMode;
  // Height limit of the body in px; null lets the body fill its container and scroll there.
  maxHeight?: number | null;
  // The toolbar: counts, the view switch and the copy of the whole text.
  toolbar?: boolean;
}

export const DIFF_MAX_HEIGHT = 420;

export function DiffView({
  text = "",
  files: given,
  initialMode = "unified",
  maxHeight = DIFF_MAX_HEIGHT,
  toolbar = true,
}: DiffViewProps) {
  const { t } = useTranslation();
  const files = useMemo(() => given ?? parseUnifiedDiff(text), [given, text]);
  const [mode, setMode] = useState<DiffMode>(initialMode);
  const { rows, lineRows } = useMemo(() => flatten(files, mode), [files, mode]);
  const windowed = isWindowed(lineRows);
  const body = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<{ top: number; height: number | null }>({ top: 0, height: null });
  useLayoutEffect(() => {
    if (!windowed || !body.current) return;
    const el = body.current;
    setView({ top: el.scrollTop, height: el.clientHeight });
  }, [windowed]);
  if (files.length === 0) return <pre className="vk-r-pre">{text}</pre>;
  const totals = diffTotals(files);
  const range: RowWindow = windowed ? diffWindow(rows.length, view.top, view.height) : { start: 0, end: rows.length };
  const onScroll = windowed
    ? () => body.current && setView({ top: body.current.scrollTop, height: body.current.clientHeight })
    : undefined;
  const bodyStyle: CSSProperties = maxHeight === null ? { flex: 1, minHeight: 0 } : { maxHeight };
  return (
    <div className={`vk-diff ${maxHeight === null ? "vk-diff-fill" : ""}`} data-mode={mode}>
      {toolbar && (
        <div className="vk-diff-toolbar">
          <span>
            {files.length === 1 ? t("agentic:fileChanged", { n: 1 }) : t("agentic:filesChanged", { n: files.length })}
          </span>
          <span className="vk-r-add">+{totals.additions}</span>
          <span className="vk-r-del">-{totals.deletions}</span>
          <span className="vk-r-spacer" />
          <button
            type="button"
            className="vk-r-tab"
            aria-pressed={mode === "unified"}
            onClick={() => setMode("unified")}
          >
            {t("agentic:unifiedView")}
          </button>
          <button type="button" className="vk-r-tab" aria-pressed={mode === "split"} onClick={() => setMode("split")}>
            {t("agentic:splitView")}
          </button>
          <CopyButton text={text || files.map((f) => f.raw.join("\n")).join("\n")} />
        </div>
      )}
      <div ref={body} className="vk-diff-body" style={bodyStyle} onScroll={onScroll} data-testid="diff-body">
        {windowed && <div style={{ height: range.start * DIFF_ROW_PX }} />}
        {rows.slice(range.start, range.end).map((row, i) => (
          <RowView key={range.start + i} row={row} style={windowed ? { height: DIFF_ROW_PX } : undefined} />
        ))}
        {windowed && <div style={{ height: (rows.length - range.end) * DIFF_ROW_PX }} />}
      </div>
    </div>
  );
}
