// The Explorer panel: the window's working folder as a tree.
import { useTranslation } from "react-i18next";
import { openDialog } from "../../frame/platform";
import { addToHistory, lastSegment } from "../../services/workspaceTarget";
import { useExplorerRoot } from "../../services/explorerRoot";
import { FileTree } from "./FileTree";
import { useFileActions } from "./FileActions";
import "./explorer.css";

// Answers the folder opened, or null when the picker was cancelled or failed.
export async function pickExplorerRoot(title: string): Promise<string | null> {
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ directory: true, multiple: false, title });
  } catch (err) {
    console.warn("folder picker failed", err);
    return null;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return null;
  await useExplorerRoot.getState().setRoot(path);
  await addToHistory(path, undefined, "folder");
  return path;
}

export function ExplorerPanel() {
  const { t } = useTranslation();
  const root = useExplorerRoot((s) => s.root);
  const actions = useFileActions();
  const open = () => void pickExplorerRoot(t("explorer:selectFolder"));
  return (
    <div className="vk-panel-frame vk-explorer" data-testid="explorer-panel">
      <div className="vk-panel-head">
        <span className="vk-panel-title">{t("sidebar:explorer")}</span>
        <button type="button" className="vk-button vk-small" onClick={open}>
          {t("common:open")}
        </button>
      </div>
      {root ? (
        <div className="vk-panel-scroll">
          <FileTree
            key={root}
            rootPath={root}
            rootName={lastSegment(root) || root}
            onContextMenu={actions.openMenu}
            onRename={actions.openRename}
          />
        </div>
      ) : (
        <div className="vk-empty-state">
          <div>{t("explorer:noFolderOpen")}</div>
          <button type="button" className="vk-button" onClick={open}>
            {t("common:open")}
          </button>
        </div>
      )}
      {actions.element}
    </div>
  );
}
