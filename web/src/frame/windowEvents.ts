// Window events by which the views of one page talk to each other (payload in the detail).
// Events of the core arrive through the bridge instead; their names are in CORE_EVENTS below.

export const WINDOW_EVENTS = {
  appToast: "app-toast",
  pandrelSettingsChanged: "pandrel-settings-changed",
  defaultOpenInChanged: "default-open-in-changed",
  agentVisibilityChanged: "agent-visibility-changed",
  sshConnectionsChanged: "ssh-connections-changed",
  // The workspaces setting was saved; the detail is the list saved.
  workspacesChanged: "workspaces-changed",
  sshChatActive: "ssh-chat-active",
  refreshSshSessions: "refresh-ssh-sessions",
  openCliTerminal: "open-cli-terminal",
  openNewTerminalDialog: "open-new-terminal-dialog",
  agenticSetRepo: "agentic-set-repo",
  // Agent mode: the chat announces its list and repository; the shell and its header ask it to act.
  agenticSessions: "agentic-sessions",
  agenticContext: "agentic-context",
  agenticNewTask: "agentic-new-task",
  agenticSelectSession: "agentic-select-session",
  agenticClearConversation: "agentic-clear-conversation",
  agenticRenameSession: "agentic-rename-session",
  agenticDeleteSession: "agentic-delete-session",
  agenticToggleCliSessions: "agentic-toggle-cli-sessions",
  agenticToggleGitChanges: "agentic-toggle-git-changes",
  agenticRefreshSession: "agentic-refresh-session",
  agenticOpenAiTerminal: "agentic-open-ai-terminal",
  agenticOpenMcp: "agentic-open-mcp",
  openDialogMcp: "open-dialog-mcp",
  kbInsetChange: "kb-inset-change",
  // Cmd+S: the editor saves its open file, if it has one.
  editorSave: "editor-save",
} as const;

export type WindowEventName = (typeof WINDOW_EVENTS)[keyof typeof WINDOW_EVENTS];

export function dispatchWindowEvent<T>(name: string, detail?: T): void {
  window.dispatchEvent(new CustomEvent<T | undefined>(name, { detail }));
}

// Events pushed by the core to the pages.
export const CORE_EVENTS = {
  ptyOutput: "pty-output",
  ptyExited: "pty-exited",
  sshOutput: "ssh-output",
  sshSessionExited: "ssh-session-exited",
  sshSessionClosed: "ssh-session-closed",
  cliContinueStep: "cli-continue-step",
  agyAccountRotated: "agy-account-rotated",
  cliToolsProgress: "cli-tools-progress",
  simPreviewInfo: "sim-preview-info",
  simPreviewStage: "sim-preview-stage",
  simPreviewError: "sim-preview-error",
  openAbout: "open-about",
  checkUpdates: "check-updates",
  // The window's close or the program's quit, asked of the page first: {quit: boolean}.
  closeRequested: "close-requested",
  openNewTab: "open-new-tab",
  openNewWindow: "open-new-window",
  pair: "tarnix://pair",
  deepLinkNewUrl: "deep-link://new-url",
  deepLink: "tarnix://deep-link",
} as const;

// The one event a page sends to the other windows.
export const SIM_PREVIEW_STATE_EVENT = "sim-preview-state";
