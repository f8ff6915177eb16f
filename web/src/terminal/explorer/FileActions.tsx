// The context menu of local file rows and its dialogs, shared by the explorer and the workspace
// folders. Every successful change lists the root again and reloads the open trees.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { openAgentTerminal, openFolderAs, useWorkspaceTarget } from "../../services/workspaceTarget";
import { useExplorerRoot } from "../../services/explorerRoot";
import { Modal, useReturnFocus } from "../../ui/Modal";
import { AgentLogo } from "../../ui/AgentLogo";
import { copyWithToast } from "../../services/clipboard";
import { openFromExplorer } from "./FileTree";
import {
  isZipName,
  joinPath,
  parentOf,
  planPaste,
  renameSelection,
  type TreeTarget,
  useExplorerStore,
} from "./explorerStore";
import { uploadToRemote } from "./remote";

type Dialog =
  | { kind: "newFile" | "newFolder"; target: TreeTarget }
  | { kind: "rename" | "delete" | "compress" | "extract"; target: TreeTarget };

const MENU_AGENTS = [
  ["claude", "Claude Code"],
  ["copilot", "GitHub Copilot"],
  ["opencode", "OpenCode"],
] as const;

async function changed(): Promise<void> {
  const root = useExplorerRoot.getState().root;
  if (root) await useExplorerRoot.getState().setRoot(root);
  useExplorerStore.getState().refresh();
}

function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export async function pasteInto(root: string): Promise<void> {
  const clip = useExplorerStore.getState().clipboard;
  if (!clip) return;
  const { plan, skipped } = planPaste(clip.paths, root);
  for (const s of skipped)
    console.warn("paste skipped: the destination is the source or inside it", s.source, s.destination);
  for (const p of plan) {
    try {
      await invoke(clip.action === "cut" ? "move_path" : "copy_path", { source: p.source, destination: p.destination });
    } catch (err) {
      console.warn("paste failed", p.source, err);
    }
  }
  if (clip.action === "cut") useExplorerStore.getState().setClipboard(null);
  await changed();
}

function ContextMenu({
  target,
  x,
  y,
  onClose,
  onDialog,
}: {
  target: TreeTarget;
  x: number;
  y: number;
  onClose(): void;
  onDialog(d: Dialog): void;
}) {
  const { t } = useTranslation();
  const clipboard = useExplorerStore((s) => s.clipboard);
  const menu = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: x, top: y });
  // Closed, the menu gives the keyboard back to the row it was opened on.
  useReturnFocus(true, menu);
  // Kept 10 px inside the window; moved up by its height when it would leave the bottom.
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    let top = y;
    if (top + r.height > window.innerHeight - 10) top = Math.max(10, y - r.height);
    const left = Math.max(10, Math.min(x, window.innerWidth - r.width - 10));
    setPos({ left, top });
  }, [x, y]);
  useEffect(() => {
    menu.current?.querySelector<HTMLButtonElement>("button:not(:disabled)")?.focus();
    const down = (e: MouseEvent) => {
      if (!menu.current?.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      e.preventDefault();
      const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
      const at = items.indexOf(document.activeElement as HTMLButtonElement);
      items[(at + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length]?.focus();
    };
    window.addEventListener("mousedown", down);
    window.addEventListener("keydown", key);
    return () => {
      window.removeEventListener("mousedown", down);
      window.removeEventListener("keydown", key);
    };
  }, [onClose]);
  const item = (
    label: string,
    run: () => void,
    opts: { disabled?: boolean; danger?: boolean; testId?: string } = {},
  ) => (
    <button
      type="button"
      role="menuitem"
      disabled={opts.disabled}
      className={opts.danger ? "vk-danger" : undefined}
      data-action={opts.testId}
      onClick={() => {
        onClose();
        run();
      }}
    >
      {label}
    </button>
  );
  const sep = (k: string) => <div key={k} className="vk-menu-separator" role="separator" />;
  const { path, isDir, name } = target;
  return (
    <div ref={menu} className="vk-tab-menu vk-file-menu" role="menu" style={pos} data-testid="file-menu">
      {isDir && item(t("explorer:newFile"), () => onDialog({ kind: "newFile", target }), { testId: "new-file" })}
      {isDir && item(t("explorer:newFolder"), () => onDialog({ kind: "newFolder", target }), { testId: "new-folder" })}
      {isDir && sep("s1")}
      {item(t("explorer:cut"), () => useExplorerStore.getState().setClipboard({ paths: [path], action: "cut" }), {
        testId: "cut",
      })}
      {item(t("explorer:copy"), () => useExplorerStore.getState().setClipboard({ paths: [path], action: "copy" }), {
        testId: "copy",
      })}
      {item(
        t("explorer:paste"),
        () => {
          const root = useExplorerRoot.getState().root;
          if (root) void pasteInto(root);
        },
        { disabled: !clipboard, testId: "paste" },
      )}
      {sep("s2")}
      {item(t("common:rename"), () => onDialog({ kind: "rename", target }), { testId: "rename" })}
      {item(t("common:delete"), () => onDialog({ kind: "delete", target }), { danger: true, testId: "delete" })}
      {sep("s3")}
      {item(t("explorer:copyPath"), () => void copyWithToast(path, t("explorer:copied")), { testId: "copy-path" })}
      {isZipName(name)
        ? item(t("explorer:extractArchive"), () => onDialog({ kind: "extract", target }), { testId: "extract" })
        : item(t("explorer:compressToZip"), () => onDialog({ kind: "compress", target }), { testId: "compress" })}
      {sep("s4")}
      {isDir &&
        item(t("explorer:browse"), () => void invoke("open_in_editor", { path }).catch((e) => console.warn(e)), {
          testId: "browse",
        })}
      {isDir &&
        item(t("explorer:openInTerminal"), () => openFolderAs(path, useWorkspaceTarget.getState().openChoice), {
          testId: "open-in-terminal",
        })}
      {isDir &&
        MENU_AGENTS.map(([key, label]) => (
          <button
            key={key}
            type="button"
            role="menuitem"
            data-action={`agent-${key}`}
            onClick={() => {
              onClose();
              void openAgentTerminal(path, key);
            }}
          >
            <AgentLogo agent={key} /> {t("explorer:agentCli", { name: label })}
          </button>
        ))}
      {!isDir && item(t("explorer:editFile"), () => openFromExplorer(path), { testId: "edit-file" })}
      {sep("s5")}
      <div className="vk-menu-caption">{t("explorer:sftp")}</div>
      {item(
        isDir ? t("explorer:uploadFolderToRemote") : t("explorer:uploadToRemote"),
        () => void uploadToRemote(target),
        { testId: "upload" },
      )}
    </div>
  );
}

function NameDialog({ dialog, onClose }: { dialog: Dialog; onClose(): void }) {
  const { t } = useTranslation();
  const { kind, target } = dialog;
  const isNew = kind === "newFile" || kind === "newFolder";
  const initial = kind === "rename" ? target.name : kind === "compress" ? `${target.name}.zip` : "";
  const [value, setValue] = useState(initial);
  const [here, setHere] = useState(true);
  const [folder, setFolder] = useState(target.path.replace(/\.zip$/i, ""));
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    if (kind === "rename") {
      const [a, b] = renameSelection(target.name);
      el.setSelectionRange(a, b);
    } else if (kind === "compress") el.select();
  }, [kind, target.name]);

  const trimmed = value.trim();
  const disabled = isNew
    ? trimmed === ""
    : kind === "rename"
      ? value === "" || value === target.name
      : kind === "compress"
        ? trimmed === ""
        : false;

  const run = async () => {
    if (disabled) return;
    onClose();
    try {
      if (isNew) {
        await invoke(kind === "newFile" ? "create_file" : "create_folder", { path: joinPath(target.path, trimmed) });
        showToast(t("explorer:created", { name: kind === "newFile" ? trimmed : `${trimmed}/` }), "success");
      } else if (kind === "rename") {
        await invoke("rename_path", { oldPath: target.path, newPath: joinPath(parentOf(target.path), value) });
        showToast(t("explorer:renamed"), "success");
      } else if (kind === "delete") {
        await invoke("delete_path", { path: target.path, isDir: target.isDir });
        showToast(t("explorer:deleted"), "success");
      } else if (kind === "compress") {
        try {
          await invoke("compress", { source: target.path, destination: trimmed });
          showToast(t("explorer:compressed"), "success");
        } catch (err) {
          showToast(t("explorer:compressFailed", { error: errorText(err) }), "error");
          return;
        }
      } else if (kind === "extract") {
        try {
          await invoke("extract", here ? { source: target.path } : { source: target.path, destination: folder });
          showToast(t("explorer:extracted"), "success");
        } catch (err) {
          showToast(t("explorer:extractFailed", { error: errorText(err) }), "error");
          return;
        }
      }
    } catch (err) {
      console.warn(`${kind} failed`, target.path, err);
      return;
    }
    await changed();
  };

  const titles: Record<Dialog["kind"], string> = {
    newFile: t("explorer:newFile"),
    newFolder: t("explorer:newFolder"),
    rename: t("common:rename"),
    delete: t("explorer:confirmDelete"),
    compress: t("explorer:compress"),
    extract: t("explorer:extract"),
  };
  const confirmLabel =
    kind === "delete"
      ? t("common:delete")
      : kind === "rename"
        ? t("common:rename")
        : kind === "compress"
          ? t("explorer:compress")
          : kind === "extract"
            ? t("explorer:extract")
            : t("explorer:create");
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void run();
    }
  };
  return (
    <Modal
      open
      title={titles[kind]}
      onClose={onClose}
      testId="file-dialog"
      actions={
        <>
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:cancel")}
          </button>
          <button
            type="button"
            className={kind === "delete" ? "vk-button vk-danger-button" : "vk-button primary"}
            disabled={disabled}
            onClick={() => void run()}
          >
            {confirmLabel}
          </button>
        </>
      }
    >
      {isNew && (
        <div className="vk-dialog-field">
          <label className="vk-dialog-label" htmlFor="vk-file-name">
            {kind === "newFile" ? t("explorer:fileName") : t("explorer:folderName")}
          </label>
          <input
            id="vk-file-name"
            ref={input}
            className="vk-input"
            value={value}
            placeholder={kind === "newFile" ? "filename.ext" : "folder-name"}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={onKey}
          />
          <div className="vk-muted vk-dialog-note">{t("explorer:location", { folder: target.path })}</div>
        </div>
      )}
      {kind === "rename" && (
        <div className="vk-dialog-field">
          <label className="vk-dialog-label" htmlFor="vk-new-name">
            {t("explorer:newName")}
          </label>
          <input
            id="vk-new-name"
            ref={input}
            className="vk-input"
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={onKey}
          />
        </div>
      )}
      {kind === "delete" && (
        <div className="vk-dialog-field">
          <div>{target.isDir ? t("explorer:confirmDeleteFolder") : t("explorer:confirmDeleteFile")}</div>
          <div className="vk-dialog-strong">{target.name}</div>
          <div className="vk-muted">{t("explorer:pathLabel", { path: target.path })}</div>
        </div>
      )}
      {kind === "compress" && (
        <div className="vk-dialog-field">
          <div>{t("explorer:compressFrom")}</div>
          <div className="vk-dialog-strong">{target.name}</div>
          <label className="vk-dialog-label" htmlFor="vk-archive-name">
            {t("explorer:archiveName")}
          </label>
          <input
            id="vk-archive-name"
            ref={input}
            className="vk-input"
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onKeyDown={onKey}
          />
        </div>
      )}
      {kind === "extract" && (
        <div className="vk-dialog-field">
          <div>{t("explorer:extractFrom")}</div>
          <div className="vk-dialog-strong">{target.name}</div>
          <div className="vk-dialog-label">{t("explorer:extractTo")}</div>
          <label className="vk-check">
            <input type="radio" name="vk-extract" checked={here} onChange={() => setHere(true)} />
            {t("explorer:extractHere", { folder: parentOf(target.path) })}
          </label>
          <label className="vk-check">
            <input type="radio" name="vk-extract" checked={!here} onChange={() => setHere(false)} />
            {t("explorer:extractToFolder")}
          </label>
          {!here && (
            <input
              className="vk-input"
              aria-label={t("explorer:extractToFolder")}
              value={folder}
              onChange={(e) => setFolder(e.target.value)}
              onKeyDown={onKey}
            />
          )}
        </div>
      )}
    </Modal>
  );
}

// The menu and dialogs a tree's rows open.
export function useFileActions() {
  const [menu, setMenu] = useState<{ target: TreeTarget; x: number; y: number } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const closeMenu = useRef(() => setMenu(null)).current;
  const element = (
    <>
      {menu && <ContextMenu {...menu} onClose={closeMenu} onDialog={setDialog} />}
      {dialog && (
        <NameDialog key={`${dialog.kind}:${dialog.target.path}`} dialog={dialog} onClose={() => setDialog(null)} />
      )}
    </>
  );
  return {
    element,
    openMenu: (target: TreeTarget, at: { clientX: number; clientY: number }) =>
      setMenu({ target, x: at.clientX, y: at.clientY }),
    openRename: (target: TreeTarget) => setDialog({ kind: "rename", target }),
  };
}
