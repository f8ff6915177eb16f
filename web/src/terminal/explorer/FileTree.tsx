// A lazily loaded tree of one local folder: a folder's children are read on its first opening
// and kept until the explorer's refresh counter moves, when every open folder is read again.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../frame/bridge";
import type { FileEntry } from "../../services/explorerRoot";
import { currentDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { leftPanelIsDrawer } from "../../services/panels";
import { editFile } from "../editorStore";
import { preloadEditor } from "../lazyEditor";
import { fileIcon } from "./fileIcons";
import { type TreeTarget, useExplorerStore } from "./explorerStore";

// A file chosen in the explorer opens in the editor; a drawer would go on covering it.
export function openFromExplorer(path: string): void {
  if (leftPanelIsDrawer(currentDeviceInfo())) useUiStore.getState().setLeftPanelVisible(false);
  void editFile(path);
}

export interface FileTreeProps {
  rootPath: string;
  rootName: string;
  // The root row starts collapsed; a tree without one lists the root's children at once.
  showRoot?: boolean;
  onContextMenu(target: TreeTarget, at: { clientX: number; clientY: number }): void;
  onRename(target: TreeTarget): void;
  // Extra buttons on folder rows; they may open or close the row they sit on.
  folderTools?: (target: TreeTarget, row: { open: boolean; toggle(): void }) => ReactNode;
}

export function sortEntries(entries: FileEntry[]): FileEntry[] {
  return [...entries].sort((a, b) => (a.is_dir === b.is_dir ? a.name.localeCompare(b.name) : a.is_dir ? -1 : 1));
}

export function FileTree({ rootPath, rootName, showRoot = true, onContextMenu, onRename, folderTools }: FileTreeProps) {
  const [children, setChildren] = useState<Record<string, FileEntry[]>>({});
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(showRoot ? [] : [rootPath]));
  const [loading, setLoading] = useState<Set<string>>(new Set());
  const refreshVersion = useExplorerStore((s) => s.refreshVersion);
  const selected = useExplorerStore((s) => s.selectedPath);
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;
  // A tree is where files are opened from: the editor's chunk is made ready while the user looks.
  useEffect(() => preloadEditor(), []);

  const load = useCallback(async (path: string) => {
    setLoading((s) => new Set(s).add(path));
    try {
      const list = await invoke<FileEntry[]>("read_dir_children", { path });
      setChildren((c) => ({ ...c, [path]: sortEntries(list) }));
    } catch (err) {
      console.warn("read_dir_children failed", path, err);
    } finally {
      setLoading((s) => {
        const n = new Set(s);
        n.delete(path);
        return n;
      });
    }
  }, []);

  useEffect(() => {
    if (!showRoot) void load(rootPath);
  }, [rootPath, showRoot, load]);

  const firstVersion = useRef(refreshVersion);
  useEffect(() => {
    if (refreshVersion === firstVersion.current) return;
    setChildren({});
    for (const path of expandedRef.current) void load(path);
  }, [refreshVersion, load]);

  const toggle = (path: string) => {
    const open = expanded.has(path);
    const next = new Set(expanded);
    if (open) next.delete(path);
    else {
      next.add(path);
      if (!children[path]) void load(path);
    }
    setExpanded(next);
  };

  const activate = (target: TreeTarget) => {
    useExplorerStore.getState().select(target.path);
    if (target.isDir) toggle(target.path);
    else openFromExplorer(target.path);
  };

  const row = (target: TreeTarget, depth: number): ReactNode => {
    const open = target.isDir && expanded.has(target.path);
    const icon = fileIcon(target.name, target.isDir, open);
    const kids = open ? children[target.path] : undefined;
    return (
      <li
        key={target.path}
        role="treeitem"
        aria-expanded={target.isDir ? open : undefined}
        aria-selected={selected === target.path}
      >
        <div
          className={selected === target.path ? "vk-tree-row selected" : "vk-tree-row"}
          style={{ paddingInlineStart: 8 + depth * 16 }}
          data-path={target.path}
          tabIndex={0}
          onClick={() => activate(target)}
          onKeyDown={(e) => {
            if (e.target !== e.currentTarget) return;
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              activate(target);
            } else if (e.key === "F2") {
              e.preventDefault();
              onRename(target);
            } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
              e.preventDefault();
              const r = e.currentTarget.getBoundingClientRect();
              useExplorerStore.getState().select(target.path);
              onContextMenu(target, { clientX: r.left + 24, clientY: r.bottom });
            } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              const rows = [
                ...(e.currentTarget.closest(".vk-tree")?.querySelectorAll<HTMLElement>(".vk-tree-row") ?? []),
              ];
              rows[rows.indexOf(e.currentTarget) + (e.key === "ArrowDown" ? 1 : -1)]?.focus();
            }
          }}
          onDoubleClick={() => {
            if (!target.isDir) onRename(target);
          }}
          onContextMenu={(e) => {
            e.preventDefault();
            useExplorerStore.getState().select(target.path);
            onContextMenu(target, e);
          }}
        >
          <span className="vk-tree-chevron" aria-hidden="true">
            {target.isDir ? loading.has(target.path) ? <span className="vk-spin">⟳</span> : open ? "▾" : "▸" : ""}
          </span>
          <span className="vk-tree-icon" style={{ color: icon.color }} aria-hidden="true">
            {icon.glyph}
          </span>
          <span className="vk-tree-name">{target.name}</span>
          {target.isDir && folderTools && (
            <span className="vk-tree-tools">{folderTools(target, { open, toggle: () => toggle(target.path) })}</span>
          )}
        </div>
        {kids && kids.length > 0 && (
          <ul role="group">{kids.map((e) => row({ path: e.path, isDir: e.is_dir, name: e.name }, depth + 1))}</ul>
        )}
      </li>
    );
  };

  const rootKids = children[rootPath];
  return (
    <ul className="vk-tree" role="tree">
      {showRoot
        ? row({ path: rootPath, isDir: true, name: rootName }, 0)
        : (rootKids ?? []).map((e) => row({ path: e.path, isDir: e.is_dir, name: e.name }, 0))}
    </ul>
  );
}
