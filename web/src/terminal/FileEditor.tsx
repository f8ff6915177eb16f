// The editor view: a tab per open file and, for the active one, the code editor, an image
// preview or the placeholder of a binary file. Loaded on first use (see lazyEditor.ts).
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { copyWithToast } from "../services/clipboard";
import { kindOf, shownPath, useEditorStore, type OpenFile } from "./editorStore";
import { CodeEditor } from "./editor/CodeEditor";
import { DiffView } from "./editor/DiffView";
import "./editor/editor.css";

interface TabMenu {
  path: string;
  x: number;
  y: number;
}

function LoadingMark({ name }: { name: string }) {
  const { t } = useTranslation();
  return (
    <span className="vk-editor-loading" role="status" data-testid="editor-loading">
      {t("editor:loading", { name })}
    </span>
  );
}

function TabStrip({ files, activePath }: { files: OpenFile[]; activePath: string | null }) {
  const { t } = useTranslation();
  const loading = useEditorStore((s) => s.loading);
  const remoteFiles = useEditorStore((s) => s.remoteFiles);
  const store = useEditorStore.getState;
  const [menu, setMenu] = useState<TabMenu | null>(null);
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("mousedown", close);
    window.addEventListener("blur", close);
    return () => {
      window.removeEventListener("mousedown", close);
      window.removeEventListener("blur", close);
    };
  }, [menu]);
  const act = (fn: () => void) => (e: React.MouseEvent) => {
    e.stopPropagation();
    setMenu(null);
    fn();
  };
  return (
    <div className="vk-editor-tabs" role="tablist" data-testid="editor-tabs">
      <div className="vk-editor-tab-list">
        {files.map((f) => (
          <div
            key={f.path}
            role="tab"
            tabIndex={0}
            aria-selected={f.path === activePath}
            className={f.path === activePath ? "vk-editor-tab active" : "vk-editor-tab"}
            data-path={f.path}
            title={shownPath(f.path, remoteFiles)}
            onClick={() => store().setActive(f.path)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") store().setActive(f.path);
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ path: f.path, x: e.clientX, y: e.clientY });
            }}
          >
            <span className="vk-editor-tab-glyph" aria-hidden="true">
              {kindOf(f) === "image" ? "▣" : "▤"}
            </span>
            <span className="vk-editor-tab-name">{f.name}</span>
            {f.modified && (
              <span className="vk-editor-tab-modified" data-testid="modified-mark">
                ●
              </span>
            )}
            <button
              type="button"
              className="vk-editor-tab-close"
              aria-label={t("common:close")}
              title={t("common:close")}
              onClick={(e) => {
                e.stopPropagation();
                void store().requestClose({ kind: "one", path: f.path });
              }}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      {loading ? (
        <LoadingMark name={loading} />
      ) : (
        activePath && <span className="vk-editor-path">{shownPath(activePath, remoteFiles)}</span>
      )}
      {menu && (
        <div
          className="vk-tab-menu"
          role="menu"
          style={{ left: menu.x, top: menu.y }}
          onMouseDown={(e) => e.stopPropagation()}
        >
          <button
            type="button"
            role="menuitem"
            onClick={act(() => void store().requestClose({ kind: "one", path: menu.path }))}
          >
            {t("common:close")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => void store().requestClose({ kind: "others", path: menu.path }))}
          >
            {t("explorer:closeOthers")}
          </button>
          <button type="button" role="menuitem" onClick={act(() => void store().requestClose({ kind: "all" }))}>
            {t("explorer:closeAll")}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={act(() => void copyWithToast(menu.path, t("explorer:copied")))}
          >
            {t("explorer:copyPath")}
          </button>
        </div>
      )}
    </div>
  );
}

const MIME: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  svg: "image/svg+xml",
  webp: "image/webp",
  bmp: "image/bmp",
  ico: "image/x-icon",
  avif: "image/avif",
};

function toBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error("Failed to load image");
}

function ImagePreview({ file }: { file: OpenFile }) {
  const { t } = useTranslation();
  const [url, setUrl] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    let made: string | null = null;
    setUrl(null);
    setError(null);
    invoke<unknown>("plugin:fs|read_file", { path: file.path })
      .then((bytes) => {
        if (!live) return;
        const ext = file.path.slice(file.path.lastIndexOf(".") + 1).toLowerCase();
        // An SVG shown through <img> runs no script of its own.
        made = URL.createObjectURL(
          new Blob([toBytes(bytes) as BlobPart], { type: MIME[ext] ?? "application/octet-stream" }),
        );
        setUrl(made);
      })
      .catch((err: unknown) => live && setError(String(err || t("explorer:failedToLoadImage"))));
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [file.path, t]);
  return (
    <div className="vk-image-preview" data-testid="image-preview">
      {error ? (
        <div className="vk-empty-state">{error}</div>
      ) : url ? (
        <div className="vk-image-checker">
          <img src={url} alt={file.name} />
        </div>
      ) : (
        <div className="vk-empty-state">{t("explorer:loadingPreview")}</div>
      )}
      <div className="vk-image-caption">{file.name}</div>
      <div className="vk-image-caption vk-muted">{file.path}</div>
    </div>
  );
}

function BinaryPlaceholder({ file }: { file: OpenFile }) {
  const { t } = useTranslation();
  return (
    <div className="vk-binary-placeholder" data-testid="binary-placeholder">
      <div>{t("explorer:binaryCannotEdit")}</div>
      <div className="vk-muted">{file.name}</div>
      <button
        type="button"
        className="vk-button"
        onClick={() => invoke("open_in_editor", { path: file.path }).catch((e) => console.warn(e))}
      >
        {t("explorer:openInDefaultApp")}
      </button>
    </div>
  );
}

export default function FileEditor() {
  const { t } = useTranslation();
  const files = useEditorStore((s) => s.openFiles);
  const activePath = useEditorStore((s) => s.activePath);
  const loading = useEditorStore((s) => s.loading);
  const active = files.find((f) => f.path === activePath) ?? null;
  const host = useRef<HTMLDivElement>(null);
  if (files.length === 0) {
    return (
      <div className="vk-view vk-editor-empty" data-testid="editor-view">
        {loading ? (
          <div className="vk-empty-state">
            <LoadingMark name={loading} />
          </div>
        ) : (
          <div className="vk-empty-state">
            <div>{t("explorer:noFileOpen")}</div>
            <div className="vk-muted">{t("explorer:clickToEdit")}</div>
          </div>
        )}
      </div>
    );
  }
  const diff = !!active && !!active.status?.startsWith("M") && !!active.originalGitContent;
  const kind = active ? kindOf(active) : "text";
  return (
    <div className="vk-view vk-editor-view" data-testid="editor-view" ref={host}>
      <TabStrip files={files} activePath={activePath} />
      <div className="vk-editor-body">
        {active && diff && <DiffView file={active} />}
        {active && !diff && kind === "image" && <ImagePreview file={active} />}
        {active && !diff && kind === "binary" && <BinaryPlaceholder file={active} />}
        {/* Stays mounted while an image or binary file is in front, so every text file keeps its
            editing state. */}
        <div className="vk-code-slot" hidden={!active || diff || kind !== "text"}>
          <CodeEditor files={files} active={active && !diff && kind === "text" ? active : null} />
        </div>
      </div>
    </div>
  );
}
