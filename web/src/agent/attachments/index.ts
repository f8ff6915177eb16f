// The attachments' door: the send step's hook, the host's dropped files, the header's agent
// terminal, and the overlay shown while files are dragged over the window.
import { listen } from "../../frame/bridge";
import { WINDOW_EVENTS } from "../../frame/windowEvents";
import type { ChatController } from "../chat/chatController";
import { attachPaths, installAttachmentHooks, openAgentTerminal, useAttachments } from "./actions";
import { create } from "zustand";

export { agentTerminalBranches, attachPaths, compact, openAgentTerminal, runCommand, useAttachments } from "./actions";

// The GTK host sends the local paths of files dropped on the window.
export const FILE_DROP_EVENT = "file-drop";

export const useDragOver = create<{ over: boolean }>()(() => ({ over: false }));

export function attachComposer(controller: ChatController, target: Window = window): () => void {
  installAttachmentHooks(controller);
  const offs: (() => void)[] = [];
  let unlisten: (() => void) | null = null;
  let closed = false;
  void listen(FILE_DROP_EVENT, (e) => {
    const paths = (e.payload as { paths?: unknown } | null)?.paths;
    useDragOver.setState({ over: false });
    if (Array.isArray(paths)) void attachPaths(paths.filter((p): p is string => typeof p === "string" && p !== ""));
  })
    .then((off) => {
      if (closed) off();
      else unlisten = off;
    })
    .catch(() => {});
  const onTerminal = () => void openAgentTerminal(controller);
  target.addEventListener(WINDOW_EVENTS.agenticOpenAiTerminal, onTerminal);
  offs.push(() => target.removeEventListener(WINDOW_EVENTS.agenticOpenAiTerminal, onTerminal));
  // Files dragged over the window show the hint until they are dropped or leave.
  let depth = 0;
  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  const enter = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    depth++;
    useDragOver.setState({ over: true });
  };
  const leave = (e: DragEvent) => {
    if (!hasFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) useDragOver.setState({ over: false });
  };
  const drop = () => {
    depth = 0;
    useDragOver.setState({ over: false });
  };
  target.addEventListener("dragenter", enter);
  target.addEventListener("dragleave", leave);
  target.addEventListener("drop", drop);
  offs.push(() => {
    target.removeEventListener("dragenter", enter);
    target.removeEventListener("dragleave", leave);
    target.removeEventListener("drop", drop);
  });
  return () => {
    closed = true;
    unlisten?.();
    offs.forEach((off) => off());
    useAttachments.setState({ files: [], images: [] });
  };
}
