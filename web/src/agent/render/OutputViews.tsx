// How a tool's output reads: a process result, a key/value table, coloured JSON, or numbered text.
import { type ReactNode, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  JSON_OPEN_MAX_LINES,
  type JsonToken,
  kvValue,
  parseJson,
  parseJsonObject,
  prettyJson,
  tokenizeJson,
  VIEW_MAX_LINES,
  viewLines,
} from "./json";

function MoreLines({ hidden, onShow }: { hidden: number; onShow(): void }) {
  const { t } = useTranslation();
  if (hidden <= 0) return null;
  return (
    <button type="button" className="vk-r-more" onClick={onShow}>
      {t("agentic:moreLines", { n: hidden })}
    </button>
  );
}

function NumberedLines({ lines, render }: { lines: string[]; render?: (line: string, i: number) => ReactNode }) {
  const [all, setAll] = useState(false);
  const shown = all ? lines : lines.slice(0, VIEW_MAX_LINES);
  return (
    <>
      <div className="vk-r-numbered">
        {shown.map((line, i) => (
          <div key={i} className="vk-r-numbered-row">
            <span className="vk-r-gutter">{i + 1}</span>
            <span className="vk-r-line">{render ? render(line, i) : line}</span>
          </div>
        ))}
      </div>
      <MoreLines hidden={lines.length - shown.length} onShow={() => setAll(true)} />
    </>
  );
}

const tokenNode = (tok: JsonToken, i: number) =>
  tok.type === "space" || tok.type === "punct" || tok.type === "other" ? (
    tok.text
  ) : (
    <span key={i} className={`vk-json-${tok.type}`}>
      {tok.text}
    </span>
  );

export function JsonView({ text }: { text: string }) {
  const { t } = useTranslation();
  const lines = useMemo(() => viewLines(prettyJson(text)), [text]);
  const [open, setOpen] = useState(lines.length <= JSON_OPEN_MAX_LINES);
  return (
    <div className="vk-r-json">
      <button type="button" className="vk-r-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {t("agentic:jsonToggle")}{" "}
        <span className="vk-r-muted">{t("agentic:lineCount", { n: lines.length })}</span>
      </button>
      {open && <NumberedLines lines={lines} render={(line) => tokenizeJson(line).map(tokenNode)} />}
    </div>
  );
}

export function TextView({ text }: { text: string }) {
  const { t } = useTranslation();
  const lines = useMemo(() => viewLines(text), [text]);
  return (
    <div className="vk-r-text">
      <div className="vk-r-view-head">
        <span>{t("agentic:result")}</span>
        <span className="vk-r-muted">{t("agentic:lineCount", { n: lines.length })}</span>
      </div>
      <div className="vk-r-text-body">
        <NumberedLines lines={lines} />
      </div>
    </div>
  );
}

export function KeyValueView({ text, value }: { text: string; value?: Record<string, unknown> }) {
  const obj = value ?? parseJsonObject(text);
  if (!obj) return <pre className="vk-r-pre">{text}</pre>;
  return (
    <div className="vk-r-kv">
      {Object.entries(obj).map(([key, v]) => {
        const shown = kvValue(v);
        return (
          <div key={key} className="vk-r-kv-row">
            <span className="vk-r-kv-key">{key}</span>
            {shown.kind === "inline" ? (
              <span className="vk-r-kv-value">{shown.text}</span>
            ) : (
              <pre className="vk-r-pre">{shown.text}</pre>
            )}
          </div>
        );
      })}
    </div>
  );
}

export const isProcessOutput = (obj: Record<string, unknown> | null): obj is Record<string, unknown> =>
  !!obj && ("stdout" in obj || "stderr" in obj || "exit" in obj);

export function ProcessView({ value }: { value: Record<string, unknown> }) {
  const { t } = useTranslation();
  const { stdout, stderr, exit, ...rest } = value;
  const out = typeof stdout === "string" ? stdout.trimEnd() : "";
  const err = typeof stderr === "string" ? stderr.trimEnd() : "";
  const ok = exit === 0 || exit === "0";
  return (
    <div className="vk-r-process">
      <div className="vk-r-view-head">
        <span className={ok ? "vk-r-ok" : "vk-r-bad"}>
          {ok ? t("agentic:processSuccess") : t("agentic:processFailed")}
        </span>
        {exit !== undefined && exit !== null && (
          <span>
            {t("agentic:processExit")}
            {String(exit)}
          </span>
        )}
        {err !== "" && <span className="vk-r-badge vk-r-bad">{t("agentic:stderr")}</span>}
      </div>
      {out !== "" && <pre className="vk-r-pre">{out}</pre>}
      {err !== "" && <pre className="vk-r-pre vk-r-stderr">{err}</pre>}
      {Object.keys(rest).length > 0 && <KeyValueView text="" value={rest} />}
    </div>
  );
}

// The view a non-diff output gets: process, other JSON, or text.
export function OutputView({ text }: { text: string }) {
  const obj = parseJsonObject(text);
  if (isProcessOutput(obj)) return <ProcessView value={obj} />;
  const trimmed = text.trim();
  if ((trimmed.startsWith("{") || trimmed.startsWith("[")) && parseJson(trimmed).ok) return <JsonView text={trimmed} />;
  return <TextView text={text} />;
}
