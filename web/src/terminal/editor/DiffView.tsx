// A modified file against its committed text, side by side and read-only.
import { useTranslation } from "react-i18next";
import type { OpenFile } from "../editorStore";
import { markLines, textLines, type LineMark } from "./diffLines";

function Pane({
  title,
  text,
  marks,
  side,
}: {
  title: string;
  text: string;
  marks: LineMark[];
  side: "original" | "current";
}) {
  const { t } = useTranslation();
  const lines = textLines(text);
  return (
    <section className={`vk-diff-pane ${side}`} data-side={side} aria-label={title}>
      <header className="vk-diff-head">
        <span>{title}</span>
        <span className="vk-muted">{t("git:lineCount", { count: lines.length })}</span>
      </header>
      <div className="vk-diff-lines">
        {lines.map((line, i) => (
          <div
            key={i}
            className={marks[i] ? `vk-diff-line ${side}-mark` : "vk-diff-line"}
            data-mark={marks[i] ?? undefined}
          >
            <span className="vk-diff-num">{i + 1}</span>
            <span className="vk-diff-text">{line}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

export function DiffView({ file }: { file: OpenFile }) {
  const { t } = useTranslation();
  const original = file.originalGitContent ?? "";
  const marks = markLines(original, file.content);
  return (
    <div className="vk-diff-view" data-testid="diff-view">
      <Pane title={t("git:originalHead")} text={original} marks={marks.original} side="original" />
      <Pane title={t("git:current")} text={file.content} marks={marks.current} side="current" />
    </div>
  );
}
