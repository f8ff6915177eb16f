// Draws the markdown tree as elements. Every piece of the agent's text is a text node; a link
// is a link only for an absolute http(s) address and opens outside the page.
import { Fragment, memo, type ReactNode, useMemo } from "react";
import { openUrl } from "../frame/platform";
import { CopyButton } from "./CopyButton";
import {
  type Block,
  type Inline,
  markdownChunks,
  parseInline as parseInlineCell,
  parseMarkdown,
  safeLinkUrl,
  tableAsTsv,
} from "./markdown";

function openOutside(url: string) {
  openUrl(url).catch(() => {});
}

function ExternalLink({ label, url }: { label: string; url: string }) {
  const open = () => openOutside(url);
  return (
    <a
      className="vk-md-link"
      role="link"
      tabIndex={0}
      title={url}
      onClick={(e) => {
        e.preventDefault();
        open();
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          open();
        }
      }}
    >
      {label || url}
    </a>
  );
}

function inlines(list: Inline[]): ReactNode[] {
  return list.map((node, i) => {
    switch (node.kind) {
      case "text":
        return <Fragment key={i}>{node.text}</Fragment>;
      case "code":
        return (
          <code key={i} className="vk-md-code">
            {node.text}
          </code>
        );
      case "bold":
        return <strong key={i}>{inlines(node.children)}</strong>;
      case "link": {
        const url = safeLinkUrl(node.url);
        return url ? <ExternalLink key={i} label={node.label} url={url} /> : <Fragment key={i}>{node.label}</Fragment>;
      }
    }
  });
}

function lines(list: Inline[][]): ReactNode[] {
  return list.map((line, i) => (
    <Fragment key={i}>
      {i > 0 && <br />}
      {inlines(line)}
    </Fragment>
  ));
}

function CodeBlock({ lang, body }: { lang: string; body: string }) {
  return (
    <div className="vk-md-fence">
      {lang && (
        <div className="vk-md-fence-head">
          <span>{lang}</span>
          <CopyButton text={body} />
        </div>
      )}
      <pre>
        <code>{body}</code>
      </pre>
    </div>
  );
}

function TableBlock({ header, rows }: { header: string[]; rows: string[][] }) {
  return (
    <div className="vk-md-table">
      <div className="vk-md-table-head">
        <CopyButton text={() => tableAsTsv(header, rows)} />
      </div>
      <div className="vk-md-table-scroll">
        <table>
          <thead>
            <tr>
              {header.map((c, i) => (
                <th key={i}>{inlines(parseInlineCell(c))}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i}>
                {r.map((c, j) => (
                  <td key={j}>{inlines(parseInlineCell(c))}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}

const HEADINGS = ["h1", "h2", "h3", "h4"] as const;

function block(b: Block, key: number): ReactNode {
  switch (b.kind) {
    case "code":
      return <CodeBlock key={key} lang={b.lang} body={b.body} />;
    case "table":
      return <TableBlock key={key} header={b.header} rows={b.rows} />;
    case "heading": {
      const Tag = HEADINGS[b.level - 1];
      return (
        <Tag key={key} className={`vk-md-h${b.level}`}>
          {inlines(b.inlines)}
        </Tag>
      );
    }
    case "list":
      return b.ordered ? (
        <ol key={key} start={b.start}>
          {b.items.map((item, i) => (
            <li key={i}>{inlines(item)}</li>
          ))}
        </ol>
      ) : (
        <ul key={key}>
          {b.items.map((item, i) => (
            <li key={i}>{inlines(item)}</li>
          ))}
        </ul>
      );
    case "quote":
      return <blockquote key={key}>{lines(b.lines)}</blockquote>;
    case "paragraph":
      return <p key={key}>{lines(b.lines)}</p>;
  }
}

export interface MarkdownProps {
  text: string;
  // A blinking caret after the text while the answer still streams.
  streaming?: boolean;
}

// Chunks are drawn in pages of this many. A growing answer changes only its last page; the
// others are neither read nor drawn again, and the browser lays out only the pages in view.
export const CHUNKS_PER_PAGE = 32;

// Only an answer of several pages skips the layout of those out of view: a one-page answer
// drawn at a guessed height would move what is in view once it is laid out (an older history
// page put above the view is hundreds of such answers).
const MarkdownPage = memo(function MarkdownPage({ text, paged }: { text: string; paged: boolean }) {
  const blocks = useMemo(() => parseMarkdown(text), [text]);
  return <div className={paged ? "vk-md-page" : "vk-md-single"}>{blocks.map(block)}</div>;
});

export function Markdown({ text, streaming }: MarkdownProps) {
  const pages = useMemo(() => {
    const chunks = markdownChunks(text);
    const out: string[] = [];
    for (let i = 0; i < chunks.length; i += CHUNKS_PER_PAGE)
      out.push(chunks.slice(i, i + CHUNKS_PER_PAGE).join("\n\n"));
    return out;
  }, [text]);
  return (
    <div className="vk-md">
      {pages.map((page, i) => (
        <MarkdownPage key={i} text={page} paged={pages.length > 1} />
      ))}
      {streaming && <span className="vk-r-caret" aria-hidden="true" />}
    </div>
  );
}
