// The composer's actions around a turn: attaching files and pasted images, the slash commands,
// compaction, export, the agent terminal and dictation. Each acts on the chat's controller, its
// selection and its history; the views only call them.
import { create } from "zustand";
import { invoke } from "../../frame/bridge";
import { saveDialog, writeTextFile } from "../../frame/platform";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { useUiStore } from "../../frame/uiStore";
import { i18n } from "../../i18n";
import { agentHas } from "../../services/agentCatalog";
import { loadConnections, type SavedConnection } from "../../services/sshConnections";
import { chatController, type ChatController } from "../chat/chatController";
import { cutCodePoints } from "../chat/chatText";
import type { ContinueStep, RepoTarget } from "../chat/chatTypes";
import { conversationAutoApprove, localRunArgs, sshRunArgs } from "../chat/sendPlan";
import { useChatSelection } from "../chat/selection";
import { sessionHistory, toggleSessionsPanel } from "../history";
import { remoteArgs } from "../history/sessionHistory";
import { useAgentLayoutStore } from "../shell/agentLayoutStore";
import { compactNumber } from "../composer/models";
import { INIT_PROMPT, type SlashCommand } from "../composer/slashCommands";
import {
  ATTACHMENT_MODE,
  type AttachedFile,
  appendToken,
  attachmentName,
  compactMessage,
  compactSummary,
  exportMarkdown,
  fileToken,
  imageToken,
  nextNumber,
  type PastedImage,
  randomHex16,
  remoteAttachmentPath,
  removeToken,
} from "./attachments";

export interface AttachmentState {
  files: AttachedFile[];
  images: PastedImage[];
  // Asks the composer to open its model picker (/model).
  modelPickerRequest: number;
}

export const useAttachments = create<AttachmentState>()(() => ({ files: [], images: [], modelPickerRequest: 0 }));

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);
const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
const LIMIT = 200;

export const COMPACT_SEED_MS = 300;

// The send step takes the numbered attachments once; numbering starts again at 1.
export function installAttachmentHooks(controller: ChatController = chatController): void {
  controller.takeAttachments = () => {
    const { files, images } = useAttachments.getState();
    useAttachments.setState({ files: [], images: [] });
    return { files, images };
  };
}

function chosenRepo(controller: ChatController = chatController): RepoTarget | null {
  return controller.repoByKey(useChatSelection.getState().repoKey);
}

async function connectionOf(repo: RepoTarget): Promise<SavedConnection | null> {
  if (repo.mode !== "ssh" || repo.sshConnId === undefined) return null;
  const list = await loadConnections().catch(() => [] as SavedConnection[]);
  return list.find((c) => c.id === repo.sshConnId) ?? null;
}

// ---- Files ----

export async function attachPaths(paths: readonly string[], now: () => number = Date.now): Promise<void> {
  const repo = chosenRepo();
  for (const path of paths) {
    const name = attachmentName(path);
    try {
      let used = path;
      if (repo?.mode === "ssh") {
        const c = await connectionOf(repo);
        if (!c) throw new Error(t("agentic:sshConnectionNotFound"));
        used = remoteAttachmentPath(now(), randomHex16(), name);
        await invoke("sftp_upload", { ...remoteArgs(c), localPath: path, remotePath: used, mode: ATTACHMENT_MODE });
      }
      const files = useAttachments.getState().files;
      const n = nextNumber(files);
      useAttachments.setState({ files: [...files, { n, name, path: used, size: 0 }] });
      chatController.setComposer(appendToken(chatController.view.getState().composer, fileToken(n)));
      showToast(t("agentic:attached", { name }), "success");
    } catch (err) {
      showToast(t("agentic:attachFailed", { message: errorText(err) }), "error");
    }
  }
}

export async function pickFiles(): Promise<void> {
  const { openDialog } = await import("../../frame/platform");
  const chosen = await openDialog({ multiple: true }).catch(() => null);
  const paths = Array.isArray(chosen) ? chosen : typeof chosen === "string" ? [chosen] : [];
  if (paths.length > 0) await attachPaths(paths);
}

export function removeFile(n: number): void {
  useAttachments.setState((s) => ({ files: s.files.filter((f) => f.n !== n) }));
  chatController.setComposer(removeToken(chatController.view.getState().composer, fileToken(n)));
}

// ---- Pasted images ----

const readDataUrl = (blob: Blob) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error("read failed"));
    r.readAsDataURL(blob);
  });

// The first image file among the clipboard's items; answers whether one was taken.
export function pastedImage(items: DataTransferItemList | null | undefined): File | null {
  for (const item of Array.from(items ?? [])) {
    if (item.kind === "file" && item.type.startsWith("image/")) return item.getAsFile();
  }
  return null;
}

export async function pasteImage(file: File): Promise<void> {
  const repo = chosenRepo();
  try {
    let path: string;
    if (repo?.mode === "ssh") {
      const c = await connectionOf(repo);
      if (!c) throw new Error(t("agentic:sshConnectionNotFound"));
      path = await invoke<string>("sftp_upload_clipboard_image", remoteArgs(c) as unknown as Record<string, unknown>);
    } else {
      path = await invoke<string>("save_clipboard_image_local", {});
    }
    const preview = await readDataUrl(file);
    const images = useAttachments.getState().images;
    const n = nextNumber(images);
    useAttachments.setState({ images: [...images, { n, path, preview }] });
    chatController.setComposer(appendToken(chatController.view.getState().composer, imageToken(n)));
    showToast(t("agentic:imageAttached", { n }), "success");
  } catch (err) {
    showToast(t("agentic:imagePasteError", { message: errorText(err) }), "error");
  }
}

export function removeImage(n: number): void {
  useAttachments.setState((s) => ({ images: s.images.filter((f) => f.n !== n) }));
  chatController.setComposer(removeToken(chatController.view.getState().composer, imageToken(n)));
}

// ---- Compaction ----

export async function compact(
  controller: ChatController = chatController,
  deps = { setTimeout: (fn: () => void, ms: number) => globalThis.setTimeout(fn, ms), now: Date.now },
): Promise<void> {
  const key = controller.sessions.getState().activeKey;
  const session = key ? controller.sessions.getState().sessions[key] : undefined;
  const repo = chosenRepo(controller);
  if (!key || !session || !repo || session.messages.length === 0) {
    showToast(t("agentic:compactEmpty"), "info");
    return;
  }
  if (session.running) {
    showToast(t("agentic:compactBusy"), "info");
    return;
  }
  showToast(t("agentic:compacting"), "info");
  const sel = useChatSelection.getState();
  const agent = session.agent ?? session.context?.agent ?? sel.agent;
  const sessionId = session.cliSessionId ?? (key.startsWith("cli:") ? key.slice(4) : null);
  try {
    if (sessionId && agentHas(agent, "compact") && repo.mode === "local") {
      await invoke("cli_compact_session", { agent, path: repo.path, sessionId });
      await controller.hooks.reloadHistory(key, { silent: true, allowRunning: false });
      showToast(t("agentic:compactDone"), "success");
      return;
    }
    const message = compactMessage(t("agentic:compactPrompt"), session.messages, sessionId !== null);
    const args = {
      requestId: `compact-${deps.now()}`,
      agent,
      path: repo.path,
      message,
      sessionId,
      modelId: sel.model,
      variant: sel.variant,
      autoApprove: conversationAutoApprove(key, session.autoApprove),
      project: sel.agyProject,
    };
    let steps: ContinueStep[] | null;
    if (repo.mode === "ssh") {
      const c = await connectionOf(repo);
      if (!c) throw new Error(t("agentic:sshConnectionNotFound"));
      steps = await invoke<ContinueStep[] | null>("cli_continue_session_ssh", sshRunArgs(args, remoteArgs(c)));
    } else {
      steps = await invoke<ContinueStep[] | null>("cli_continue_session", localRunArgs(args));
    }
    const summary = compactSummary(Array.isArray(steps) ? steps : []);
    if (summary === "") throw new Error(t("agentic:compactEmpty"));
    controller.newConversation();
    controller.setComposer("");
    deps.setTimeout(() => void controller.send({ text: `${t("agentic:compactSeed")}\n\n${summary}` }), COMPACT_SEED_MS);
    showToast(t("agentic:compactDone"), "success");
  } catch (err) {
    showToast(cutCodePoints(t("agentic:compactFailed", { message: errorText(err) }), LIMIT), "error");
  }
}

// ---- Export ----

export async function exportTranscript(controller: ChatController = chatController): Promise<void> {
  const key = controller.sessions.getState().activeKey;
  const messages = key ? (controller.sessions.getState().sessions[key]?.messages ?? []) : [];
  if (messages.length === 0) {
    showToast(t("agentic:compactEmpty"), "info");
    return;
  }
  try {
    const path = await saveDialog({ defaultPath: "session.md", filters: [{ name: "Markdown", extensions: ["md"] }] });
    if (!path) return;
    await writeTextFile(path, exportMarkdown(messages));
    showToast(t("agentic:exported"), "success");
  } catch (err) {
    showToast(cutCodePoints(t("agentic:exportFailed", { message: errorText(err) }), LIMIT), "error");
  }
}

// ---- Agent terminal ----

// Other chat modes (a control-panel repository) plug their own terminal in here.
export const agentTerminalBranches: ((repo: RepoTarget) => boolean | Promise<boolean>)[] = [];

export async function openAgentTerminal(controller: ChatController = chatController): Promise<void> {
  const repo = chosenRepo(controller);
  if (!repo) return;
  for (const branch of agentTerminalBranches) if (await branch(repo)) return;
  if (repo.mode === "pandrel") return;
  const sel = useChatSelection.getState();
  const detail: Record<string, unknown> = {
    cli: sel.agent,
    target:
      repo.mode === "ssh"
        ? { kind: "sshRepo", id: repo.sshConnId, path: repo.path }
        : { kind: "localRepo", path: repo.path },
    path: repo.path,
    label: repo.name,
  };
  if (sel.provider) detail.providerId = sel.provider;
  if (sel.model) detail.modelId = sel.model;
  dispatchWindowEvent(WINDOW_EVENTS.openCliTerminal, detail);
  showToast(t(repo.mode === "ssh" ? "agentic:sshTerminalOpened" : "agentic:localTerminalOpened"), "success");
}

// ---- Slash commands ----

export function runCommand(cmd: SlashCommand, controller: ChatController = chatController): void {
  const layout = useAgentLayoutStore.getState();
  switch (cmd) {
    case "compact":
      void compact(controller);
      return;
    case "new":
      controller.newConversation();
      return;
    case "undo": {
      const key = controller.sessions.getState().activeKey;
      const messages = key ? (controller.sessions.getState().sessions[key]?.messages ?? []) : [];
      let last = -1;
      messages.forEach((m, i) => {
        if (m.role === "user") last = i;
      });
      if (key && last >= 0) controller.sessions.getState().setMessages(key, messages.slice(0, last));
      return;
    }
    case "export":
      void exportTranscript(controller);
      return;
    case "cost": {
      const key = controller.sessions.getState().activeKey;
      const usage = key ? controller.view.getState().usage[key] : undefined;
      if (usage?.cost !== undefined) showToast(t("agentic:costToast", { cost: usage.cost.toFixed(4) }), "info");
      else if (usage && usage.used > 0)
        showToast(t("agentic:tokensToast", { tokens: compactNumber(usage.used) }), "info");
      else showToast(t("agentic:compactEmpty"), "info");
      return;
    }
    case "init":
      void controller.send({ text: INIT_PROMPT });
      return;
    case "model":
      useAttachments.setState((s) => ({ modelPickerRequest: s.modelPickerRequest + 1 }));
      return;
    case "plan":
    case "build":
      useChatSelection.getState().setMode(cmd);
      return;
    case "review":
      layout.setContentView("review");
      return;
    case "git":
      layout.setContentView("git-changes");
      return;
    case "workspaces":
      layout.openDialog("workspaces");
      return;
    case "sessions":
      if (!sessionHistory?.store.getState().panelOpen) toggleSessionsPanel();
      else sessionHistory?.reloadSessionList();
      return;
    case "terminal":
      void openAgentTerminal(controller);
      return;
    case "mcp":
      layout.openDialog("mcp");
      return;
    case "settings":
      if (useUiStore.getState().viewMode === "agentic") layout.setContentView("settings");
      return;
  }
}
