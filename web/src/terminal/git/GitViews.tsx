// The "git-history" and "git-graph" centre views of one repository at a time.
import { useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import "./git.css";
import {
  commitDetail,
  commitDiff,
  entryValue,
  logDetail,
  type PickerEntry,
  useRepoPicker,
  useViewFocus,
} from "./gitRepoSource";
import {
  type CommitDetail,
  type CommitEntry,
  diffRows,
  graphWidth,
  LANE_WIDTH,
  layoutGraph,
  matchesSearch,
  nodeX,
  nodeY,
  PADDING,
  parseGitDate,
  refList,
  relativeDate,
  ROW_HEIGHT,
} from "./historyModel";

const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));

function useRelative() {
  const { t } = useTranslation();
  return (date: string) => {
    const r = relativeDate(date, new Date());
    if (r.key === null) return r.text;
    return "n" in r ? t(`git:${r.key}`, { n: r.n }) : t(`git:${r.key}`);
  };
}

function timeOf(date: string): string {
  const d = parseGitDate(date);
  return d ? d.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }) : "";
}

function Picker({ entries, current, choose }: ReturnType<typeof useRepoPicker>) {
  const { t } = useTranslation();
  return (
    <select
      className="vk-input vk-git-picker"
      aria-label={t("git:repository")}
      value={current ? entryValue(current) : ""}
      onChange={(e) => choose(e.target.value)}
    >
      {entries.map((e) => (
        <option key={entryValue(e)} value={entryValue(e)}>
          {e.name}
        </option>
      ))}
    </select>
  );
}

function DiffBox({
  repo,
  hash,
  path,
  maxHeight,
}: {
  repo: PickerEntry;
  hash: string;
  path: string;
  maxHeight: number;
}) {
  const { t } = useTranslation();
  const [state, setState] = useState<{ text?: string; error?: string } | null>(null);
  useEffect(() => {
    let live = true;
    setState(null);
    commitDiff(repo, hash, path)
      .then((text) => live && setState({ text }))
      .catch((err) => live && setState({ error: errText(err) }));
    return () => {
      live = false;
    };
  }, [repo, hash, path]);
  if (!state) return <div className="vk-git-diff-note">{t("git:loadingDiff")}</div>;
  if (state.error !== undefined)
    return <div className="vk-git-error">{t("git:errorLoadingDiff", { error: state.error })}</div>;
  return (
    // Code reads left to right whatever the language of the page; "-- note" must not turn into "note --".
    <div className="vk-git-diff" dir="ltr" style={{ maxHeight }} data-testid="git-diff">
      {diffRows(state.text ?? "").map((r, i) => (
        <div
          key={i}
          className={`vk-git-diff-row m${r.marker === "@@" ? "h" : r.marker === "+" ? "a" : r.marker === "-" ? "d" : "n"}`}
          data-marker={r.marker.trim()}
        >
          <span className="vk-git-diff-marker">{r.marker === " " ? "" : r.marker}</span>
          <span className="vk-git-diff-text">{r.text}</span>
        </div>
      ))}
    </div>
  );
}

function Refs({ refs }: { refs: string }) {
  return (
    <>
      {refList(refs).map((r) => {
        const tag = r.startsWith("tag: ");
        return (
          <span key={r} className="vk-git-ref" style={{ color: tag ? "#d19a66" : "#61afef" }}>
            {tag ? r.slice(5) : r}
          </span>
        );
      })}
    </>
  );
}

function Detail({ repo, detail, diffHeight }: { repo: PickerEntry; detail: CommitDetail; diffHeight: number }) {
  const { t } = useTranslation();
  const rel = useRelative();
  const [file, setFile] = useState<string | null>(null);
  const ins = detail.files.reduce((n, f) => n + (f.insertions || 0), 0);
  const del = detail.files.reduce((n, f) => n + (f.deletions || 0), 0);
  const files = [...detail.files].sort((a, b) => a.path.localeCompare(b.path));
  return (
    <div className="vk-git-detail" data-testid="git-detail">
      <div className="vk-git-detail-message" dir="auto">
        {detail.message}
      </div>
      <div className="vk-muted" dir="auto">
        {detail.author} &lt;{detail.email}&gt;
      </div>
      <div className="vk-muted">{t("git:atTime", { date: rel(detail.date), time: timeOf(detail.date) })}</div>
      <div className="vk-git-hash">{detail.hash}</div>
      <div>
        <Refs refs={detail.refs} />
      </div>
      <div className="vk-git-meta">
        <span>{t("git:filesChanged", { count: detail.files.length })}</span>
        <span style={{ color: "#2ecc71" }} dir="ltr" data-testid="git-insertions">
          +{ins}
        </span>
        <span style={{ color: "#e74c3c" }} dir="ltr" data-testid="git-deletions">
          -{del}
        </span>
      </div>
      <ul className="vk-git-files vk-git-detail-files">
        {files.map((f) => (
          <li key={f.path}>
            <button
              type="button"
              className="vk-git-file"
              aria-expanded={file === f.path}
              onClick={() => setFile(file === f.path ? null : f.path)}
            >
              <span
                aria-hidden="true"
                style={{ color: f.change_type === "A" ? "#2ecc71" : f.change_type === "D" ? "#e74c3c" : undefined }}
              >
                ●
              </span>
              <span className="vk-git-path" dir="auto" title={f.path}>
                {f.path}
              </span>
              <span style={{ color: "#2ecc71" }} dir="ltr">
                +{f.insertions}
              </span>
              <span style={{ color: "#e74c3c" }} dir="ltr">
                -{f.deletions}
              </span>
              <span className="vk-git-status">{f.change_type}</span>
            </button>
            {file === f.path && <DiffBox repo={repo} hash={detail.hash} path={f.path} maxHeight={diffHeight} />}
          </li>
        ))}
      </ul>
    </div>
  );
}

// Commits of the shown repository, the search and the selected commit's detail.
function useCommits(repo: PickerEntry | null, maxCount: number) {
  const [commits, setCommits] = useState<CommitEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<CommitDetail | null>(null);
  const key = repo ? entryValue(repo) : "";
  useEffect(() => {
    if (!repo) return;
    let live = true;
    setLoading(true);
    setError(null);
    setSelected(null);
    setDetail(null);
    logDetail(repo, maxCount)
      .then((list) => live && setCommits(Array.isArray(list) ? list : []))
      .catch((err) => {
        if (!live) return;
        setCommits([]);
        setError(errText(err));
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [key, maxCount]);
  const select = (hash: string) => {
    if (selected === hash) {
      setSelected(null);
      setDetail(null);
      return;
    }
    setSelected(hash);
    setDetail(null);
    if (!repo) return;
    commitDetail(repo, hash)
      .then((d) => setDetail(d))
      .catch((err) => console.warn("commit detail failed", err));
  };
  return { commits, loading, error, selected, detail, select };
}

function Head({
  view,
  title,
  picker,
  search,
  setSearch,
}: {
  view: "git-history" | "git-graph";
  title: string;
  picker: ReturnType<typeof useRepoPicker>;
  search: string;
  setSearch: (s: string) => void;
}) {
  const { t } = useTranslation();
  const field = useRef<HTMLInputElement>(null);
  useViewFocus(view, field);
  return (
    <div className="vk-view-head vk-git-view-head">
      <h1>{title}</h1>
      <Picker {...picker} />
      <input
        ref={field}
        className="vk-input"
        type="search"
        placeholder={t("git:searchCommits")}
        aria-label={t("git:searchCommits")}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
    </div>
  );
}

export function GitHistoryView() {
  const { t } = useTranslation();
  const rel = useRelative();
  const picker = useRepoPicker();
  const repo = picker.current;
  const { commits, loading, error, selected, detail, select } = useCommits(repo, 50);
  const [search, setSearch] = useState("");
  const shown = commits.filter((c) => matchesSearch(c, search));
  const newest = commits[0]?.hash;
  let body;
  if (loading) body = <div className="vk-empty-state">{t("git:loadingCommits")}</div>;
  else if (error !== null)
    body = <div className="vk-empty-state vk-git-error">{t("git:failedToLoadCommits", { error })}</div>;
  else if (commits.length === 0) body = <div className="vk-empty-state">{t("git:noCommits")}</div>;
  else if (shown.length === 0) body = <div className="vk-empty-state">{t("git:noMatches")}</div>;
  else
    body = (
      <div className="vk-git-history-body">
        <ul className={selected ? "vk-git-commits narrow" : "vk-git-commits"} data-testid="git-commits">
          {shown.map((c) => (
            <li key={c.hash}>
              <button
                type="button"
                className={c.hash === selected ? "vk-git-commit selected" : "vk-git-commit"}
                aria-pressed={c.hash === selected}
                data-hash={c.hash}
                onClick={() => select(c.hash)}
              >
                <span
                  className="vk-git-dot"
                  style={{
                    background: c.hash === selected ? "var(--accent)" : c.hash === newest ? "#98c379" : "#45475a",
                  }}
                />
                <span className="vk-git-commit-message" dir="auto">
                  {c.message}
                </span>
                <span className="vk-git-commit-meta">
                  <span className="vk-git-hash">{c.hash.slice(0, 7)}</span> {c.author} · {rel(c.date)}{" "}
                  <Refs refs={c.refs} />
                </span>
              </button>
            </li>
          ))}
        </ul>
        {selected && repo && (
          <div className="vk-git-detail-pane">
            {detail ? <Detail repo={repo} detail={detail} diffHeight={500} /> : <div className="vk-empty-state">…</div>}
          </div>
        )}
      </div>
    );
  return (
    <div className="vk-view vk-fade vk-git-view" data-testid="view-git-history">
      <Head view="git-history" title={t("git:gitHistory")} picker={picker} search={search} setSearch={setSearch} />
      {body}
    </div>
  );
}

export function GitGraphView() {
  const { t } = useTranslation();
  const rel = useRelative();
  const picker = useRepoPicker();
  const repo = picker.current;
  const { commits, loading, error, selected, detail, select } = useCommits(repo, 100);
  const [search, setSearch] = useState("");
  const shown = useMemo(() => commits.filter((c) => matchesSearch(c, search)), [commits, search]);
  const graph = useMemo(() => layoutGraph(shown), [shown]);
  let body;
  if (loading) body = <div className="vk-empty-state">{t("git:loadingGraph")}</div>;
  else if (error !== null) body = <div className="vk-empty-state vk-git-error">{t("git:failedToLoad", { error })}</div>;
  else if (commits.length === 0) body = <div className="vk-empty-state">{t("git:noCommits")}</div>;
  else {
    const width = graphWidth(graph.maxLane);
    const height = PADDING * 2 + graph.nodes.length * ROW_HEIGHT;
    const laneSpans = new Map<number, [number, number]>();
    for (const n of graph.nodes) {
      const s = laneSpans.get(n.lane);
      laneSpans.set(n.lane, s ? [s[0], n.row] : [n.row, n.row]);
    }
    const newest = graph.nodes[0]?.hash;
    body = (
      <div className="vk-git-graph-body">
        <svg width={width} height={height} className="vk-git-graph-svg" data-testid="git-graph-svg" aria-hidden="true">
          {[...laneSpans].map(([lane, [a, b]]) => (
            <line
              key={lane}
              x1={nodeX(lane)}
              x2={nodeX(lane)}
              y1={nodeY(a)}
              y2={nodeY(b)}
              stroke={graph.nodes.find((n) => n.lane === lane)?.colour}
              opacity={0.3}
            />
          ))}
          {graph.edges.map((e, i) => {
            const mid = (e.fromY + e.toY) / 2;
            return (
              <path
                key={i}
                d={`M ${e.fromX} ${e.fromY} C ${e.fromX} ${mid}, ${e.toX} ${mid}, ${e.toX} ${e.toY}`}
                stroke={e.colour}
                fill="none"
                opacity={0.5}
                strokeWidth={2}
              />
            );
          })}
          {graph.nodes.map((n) => (
            <circle
              key={n.hash}
              data-hash={n.hash}
              cx={nodeX(n.lane)}
              cy={nodeY(n.row)}
              r={n.hash === selected ? 7 : 5}
              fill={n.hash === selected ? "var(--accent)" : n.colour}
              stroke={n.hash === newest ? "#ffffff" : "none"}
              strokeWidth={n.hash === newest ? 2 : 0}
            />
          ))}
        </svg>
        <ul className="vk-git-graph-rows" style={{ paddingTop: PADDING, minWidth: 0 }}>
          {graph.nodes.map((n) => (
            <li key={n.hash} style={{ minHeight: ROW_HEIGHT }}>
              <button
                type="button"
                className={n.hash === selected ? "vk-git-commit selected" : "vk-git-commit"}
                aria-pressed={n.hash === selected}
                data-hash={n.hash}
                onClick={() => select(n.hash)}
                style={{ height: ROW_HEIGHT }}
              >
                <span className="vk-git-hash">{n.hash.slice(0, 7)}</span>
                <span className="vk-git-commit-message" dir="auto">
                  {n.message}
                </span>
                <span className="vk-git-commit-meta">
                  {n.author} · {rel(n.date)}
                </span>
                {refList(n.refs)[0] && <Refs refs={refList(n.refs)[0]} />}
              </button>
            </li>
          ))}
        </ul>
        {/* Below the drawing rather than inside it, so the rows stay level with their nodes. */}
        {selected && repo && detail && (
          <div className="vk-git-graph-detail">
            <Detail repo={repo} detail={detail} diffHeight={200} />
          </div>
        )}
      </div>
    );
  }
  return (
    <div
      className="vk-view vk-fade vk-git-view"
      data-testid="view-git-graph"
      style={{ ["--vk-lane-width" as string]: `${LANE_WIDTH}px` }}
    >
      <Head view="git-graph" title={t("git:gitGraph")} picker={picker} search={search} setSearch={setSearch} />
      {body}
    </div>
  );
}
