// The panes of one tab: the tree of containers and leaves, the split controls, the dividers and
// the chooser of a new pane.
import { lazy, Suspense, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useTranslation } from "react-i18next";
import { agentInfo } from "../services/agentCatalog";
import { agentOfCommand } from "./commandForm";
import { lastLocalPathSegment } from "../services/pathSegment";
import { leaves, MAX_LEAVES, type PaneLeaf, type PaneNode, type Side } from "./paneTree";
import type { TerminalTab } from "../services/tabStore";
import { refocusIfLost } from "../services/terminalHosts";

// The terminal widget is the heaviest part of the page: it comes in its own script, so the frame
// draws before it has loaded.
const TerminalPane = lazy(() => import("./TerminalPane").then((m) => ({ default: m.TerminalPane })));

export interface PaneAreaProps {
  tab: TerminalTab;
  tree: PaneNode;
  tabs: TerminalTab[];
  splitMode: boolean;
  closing: Set<string>;
  onSplit(leafId: string, side: Side): void;
  onSplitRoot(side: "above" | "below"): void;
  onNewSession(leafId: string): void;
  onMoveTab(leafId: string, tabId: string): void;
  onPointAt(leafId: string, tabId: string): void;
  onClosePane(leafId: string): void;
  onRenamePane(leafId: string, title: string | undefined): void;
  onResize(containerId: string, index: number, delta: number): void;
}

// The name a pane goes by in titles: its agent, else its folder, else its first title.
export function leafName(leaf: PaneLeaf, tabs: TerminalTab[]): string | null {
  const tab = leaf.tabId ? tabs.find((t) => t.id === leaf.tabId) : undefined;
  const command = leaf.command ?? tab?.command;
  const agent = agentOfCommand(command);
  if (agent) return agentInfo(agent)?.name ?? agent;
  const cwd = leaf.cwd ?? tab?.cwd;
  return (cwd && cwd !== "~" ? lastLocalPathSegment(cwd) : null) ?? leaf.originalTitle ?? tab?.title ?? null;
}

function PaneLabel({
  leaf,
  name,
  onRename,
}: {
  leaf: PaneLeaf;
  name: string;
  onRename(title: string | undefined): void;
}) {
  const { t } = useTranslation();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const done = useRef(false);
  if (editing) {
    const save = () => {
      if (done.current) return;
      done.current = true;
      setEditing(false);
      onRename(text.trim() === "" ? undefined : text.trim());
    };
    return (
      <input
        className="vk-pane-label-edit"
        autoFocus
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === "Enter") save();
          if (e.key === "Escape") {
            done.current = true;
            setEditing(false);
            refocusIfLost();
          }
        }}
      />
    );
  }
  return (
    <span
      className="vk-pane-label"
      title={t("terminal:doubleClickToRename", "Double-click to rename")}
      onDoubleClick={() => {
        done.current = false;
        setText(leaf.customTitle ?? name);
        setEditing(true);
      }}
    >
      {leaf.customTitle ?? name}
    </span>
  );
}

function SplitOverlay({ full, onSplit }: { full: boolean; onSplit(side: Side): void }) {
  const { t } = useTranslation();
  if (full) return <div className="vk-split-overlay vk-split-full">{t("scheduled:noMore", "No more items")}</div>;
  const sides: [Side, string][] = [
    ["above", t("terminal:splitAbove", "↑ Above")],
    ["left", t("terminal:splitLeft", "← Left")],
    ["right", t("terminal:splitRight", "→ Right")],
    ["below", t("terminal:splitBelow", "↓ Below")],
  ];
  return (
    <div className="vk-split-overlay">
      {sides.map(([side, label]) => (
        <button
          key={side}
          type="button"
          className={`vk-button vk-split-btn vk-split-${side}`}
          onClick={() => onSplit(side)}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function LeafView({ leaf, p, many }: { leaf: PaneLeaf; p: PaneAreaProps; many: boolean }) {
  const { t } = useTranslation();
  const others = p.tabs.filter((x) => x.id !== p.tab.id);
  const full = leaves(p.tree).length >= MAX_LEAVES;
  let body;
  if (leaf.pending) {
    body = (
      <div className="vk-pane-chooser">
        <div className="vk-pane-chooser-title">{t("terminal:newPane", "New Pane")}</div>
        <div className="vk-pane-chooser-hint">{t("terminal:chooseTerminal", "Choose terminal")}</div>
        <button type="button" className="vk-button primary" onClick={() => p.onNewSession(leaf.id)}>
          {t("terminal:newSession", "+ New Session")}
        </button>
        {others.map((o) => (
          <button key={o.id} type="button" className="vk-button" onClick={() => p.onMoveTab(leaf.id, o.id)}>
            ↗ {o.customTitle ?? o.title}
          </button>
        ))}
      </div>
    );
  } else {
    const shown = leaf.tabId ? p.tabs.find((x) => x.id === leaf.tabId) : undefined;
    const own = !leaf.tabId && leaf.cwd !== undefined;
    if (shown) {
      body = (
        <TerminalPane
          id={shown.id}
          tabId={p.tab.id}
          paneId={leaf.id}
          cwd={shown.cwd}
          command={shown.command}
          commandArgs={shown.commandArgs}
          initialInput={shown.initialInput}
          providerId={shown.providerId}
          modelId={shown.modelId}
          onExit={shown.onExit}
        />
      );
    } else if (own) {
      body = (
        <TerminalPane
          id={leaf.id}
          tabId={p.tab.id}
          paneId={leaf.id}
          cwd={leaf.cwd}
          command={leaf.command}
          commandArgs={leaf.commandArgs}
        />
      );
    } else {
      body = (
        <div className="vk-pane-chooser">
          <label>
            {t("terminal:selectTerminal", "Select terminal:")}{" "}
            <select
              className="vk-select"
              value=""
              onChange={(e) => e.target.value && p.onPointAt(leaf.id, e.target.value)}
            >
              <option value="">{t("terminal:selectNone", "-- Select --")}</option>
              {others.map((o) => (
                <option key={o.id} value={o.id}>
                  {o.customTitle ?? o.title}
                </option>
              ))}
            </select>
          </label>
        </div>
      );
    }
  }
  return (
    <div className={`vk-pane${p.closing.has(leaf.id) ? " vk-pane-closing" : ""}`} data-pane-id={leaf.id}>
      {many && (
        <div className="vk-pane-head">
          <PaneLabel
            leaf={leaf}
            name={leafName(leaf, p.tabs) ?? ""}
            onRename={(title) => p.onRenamePane(leaf.id, title)}
          />
          <button
            type="button"
            className="vk-pane-close"
            title={t("terminal:closePane", "Close Pane")}
            aria-label={t("terminal:closePane", "Close Pane")}
            onClick={() => p.onClosePane(leaf.id)}
          >
            ×
          </button>
        </div>
      )}
      <div className="vk-pane-body">
        <Suspense fallback={null}>{body}</Suspense>
      </div>
      {p.splitMode && !leaf.pending && <SplitOverlay full={full} onSplit={(side) => p.onSplit(leaf.id, side)} />}
    </div>
  );
}

function NodeView({ node, p, many, root }: { node: PaneNode; p: PaneAreaProps; many: boolean; root: boolean }) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  if (node.kind === "leaf") return <LeafView leaf={node} p={p} many={many} />;
  const startDrag = (index: number) => (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const box = ref.current!.getBoundingClientRect();
    const extent = node.dir === "v" ? box.width : box.height;
    // Side by side, the first child is on the right in a right-to-left page.
    const sign = node.dir === "v" && getComputedStyle(ref.current!).direction === "rtl" ? -1 : 1;
    let last = node.dir === "v" ? e.clientX : e.clientY;
    const move = (ev: PointerEvent) => {
      const now = node.dir === "v" ? ev.clientX : ev.clientY;
      if (extent > 0 && now !== last) p.onResize(node.id, index, ((sign * (now - last)) / extent) * 100);
      last = now;
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const aroundWholeTab =
    root && p.splitMode && node.children.every((c) => c.kind === "leaf") && leaves(p.tree).length < MAX_LEAVES;
  return (
    <div ref={ref} className={`vk-split vk-split-dir-${node.dir}`} data-container-id={node.id}>
      {node.children.map((child, i) => (
        <div key={child.id} className="vk-split-cell" style={{ flex: `${node.sizes[i]} 1 0` }}>
          <NodeView node={child} p={p} many={many} root={false} />
          {i < node.children.length - 1 && (
            <div className={`vk-divider vk-divider-${node.dir}`} data-divider-index={i} onPointerDown={startDrag(i)}>
              {aroundWholeTab && i === 0 && (
                <span className="vk-divider-around">
                  <button type="button" className="vk-button vk-split-btn" onClick={() => p.onSplitRoot("above")}>
                    {t("terminal:splitAbove", "↑ Above")}
                  </button>
                  <button type="button" className="vk-button vk-split-btn" onClick={() => p.onSplitRoot("below")}>
                    {t("terminal:splitBelow", "↓ Below")}
                  </button>
                </span>
              )}
            </div>
          )}
        </div>
      ))}
    </div>
  );
}

export function PaneArea(p: PaneAreaProps) {
  const many = leaves(p.tree).length > 1;
  return (
    <div className="vk-pane-area">
      <NodeView node={p.tree} p={p} many={many} root />
    </div>
  );
}
