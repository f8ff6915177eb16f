// Where the composer puts the keyboard: back on the prompt when a turn ends or is stopped, and on
// the prompt once a folder opened from the no-repository hint turns out to be a repository.
import { type RefObject, useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { lastSegment } from "../../services/workspaceTarget";
import { pickExplorerRoot } from "../../terminal/explorer/ExplorerPanel";
import { promptTakesFocusBack } from "../chat/composerFocus";

/** Runs the focus effects and answers the "Open folder" action. */
export function useComposerFocus(
  running: boolean,
  blocked: boolean,
  prompt: RefObject<HTMLTextAreaElement | null>,
  opener: RefObject<HTMLButtonElement | null>,
): () => Promise<void> {
  const { t } = useTranslation();
  const focusOnRepo = useRef(false);
  const wasRunning = useRef(running);
  useEffect(() => {
    if (blocked || !focusOnRepo.current) return;
    focusOnRepo.current = false;
    const at = document.activeElement;
    if (!at || at === document.body || at === opener.current) prompt.current?.focus();
  }, [blocked]);

  // A turn that ends, or is stopped, hands the keyboard back to the prompt for the next task.
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    const field = prompt.current;
    if (!ended || !field || field.disabled) return;
    if (promptTakesFocusBack(document.activeElement, field.closest(".vk-chat-composer"), document.body)) field.focus();
  }, [running]);

  return async () => {
    focusOnRepo.current = true;
    const path = await pickExplorerRoot(t("explorer:selectFolder"));
    if (!path) {
      focusOnRepo.current = false;
      return;
    }
    const st = await invoke<{ repo_path?: string } | null>("git_status", { dir: path }).catch(() => null);
    if (!st?.repo_path) {
      focusOnRepo.current = false;
      showToast(t("agentic:folderNotRepository", { name: lastSegment(path) || path }), "error");
    }
  };
}
