// Every settings key of the interface with its stored form and built-in default. The owning
// store or view reads its keys through loadSetting; this index keeps the names and defaults
// in one place so that no two views disagree about them. A default of null means the row is
// normally absent.

export type SettingForm = "text" | "bool" | "flag01" | "int" | "json";

interface SettingSpec<T> {
  form: SettingForm;
  default: T;
}

const text = <T extends string | null>(d: T): SettingSpec<T> => ({ form: "text", default: d });
const bool = (d: boolean): SettingSpec<boolean> => ({ form: "bool", default: d });
const flag01 = (d: boolean): SettingSpec<boolean> => ({ form: "flag01", default: d });
const int = (d: number): SettingSpec<number> => ({ form: "int", default: d });
const json = <T>(d: T): SettingSpec<T> => ({ form: "json", default: d });

const DEFAULT_AGENT_VISIBILITY: Readonly<Record<string, boolean>> = { claude: true, opencode: true, copilot: true };

export const SETTINGS = {
  // "en" stands for the web view's language when it is not one of the supported ones.
  language: text("en"),
  themeName: text("Pitch Black"),
  // Follows the type of the theme mode when absent.
  themeType: text<"dark" | "light">("dark"),
  themeMode: text<"dark" | "light" | "system">("dark"),
  viewMode: text<"terminal" | "agentic">("terminal"),
  // "ssh" on a window narrower than 768 px: see defaultActivePanel.
  activePanel: text("terminal"),
  settingsTab: text("general"),
  fontSize: int(14),
  fontFamily: text("JetBrains Mono, Menlo, Monaco, monospace"),
  cursorBlink: bool(true),
  leftPanelWidth: int(350),
  agenticSidebarWidth: int(240),
  agenticSidebarVisible: bool(true),
  showExplorer: bool(true),
  showSearch: bool(true),
  showReasoning: bool(true),
  reasoningExpanded: bool(true),
  autoCloseTerminal: bool(true),
  autoCloseTerminalDelay: int(15),
  startWithLeftPanelClosed: bool(false),
  gitRepoPath: text(""),
  permissionGranted: text<string | null>(null),
  lastCwd: text("~"),
  workspaceHistory: json<unknown[]>([]),
  wsTarget: json<{ kind: string; label: string }>({ kind: "local", label: "Local" }),
  defaultOpenIn: text("ask"),
  workspaces: json<unknown[]>([]),
  agentHeaderVisibility: json(DEFAULT_AGENT_VISIBILITY),
  agentCommitVisibility: json(DEFAULT_AGENT_VISIBILITY),
  agentChatVisibility: json(DEFAULT_AGENT_VISIBILITY),
  // Every agent's list is empty.
  agentDefaultArgs: json<Record<string, string[]>>({}),
  agentToolPolicy: json<{ subagent: boolean; askQuestion: boolean; allowTools: string[]; denyTools: string[] }>({
    subagent: true,
    askQuestion: true,
    allowTools: [],
    denyTools: [],
  }),
  voiceInputProvider: text("local"),
  voiceInputApiKey: text(""),
  voiceInputModel: text(""),
  aiCodingAgentType: text("claude"),
  aiCodingProvider: text(""),
  aiCodingModel: text(""),
  aiCodingVariant: text(""),
  aiCodingRepo: text(""),
  aiCodingFreeFirst: bool(true),
  agentPermissionMode: text<"default" | "approve" | "full">("full"),
  localAiProviders: json<unknown[]>([]),
  agenticHideSubagents: bool(false),
  agenticNavMoreOpen: bool(false),
  agenticCollapsedGroups: json<Record<string, unknown>>({}),
  agenticPinnedIds: json<string[]>([]),
  agenticHiddenIds: json<string[]>([]),
  crossAIRuns: json<unknown[]>([]),
  panDrelUrl: text(""),
  // "1" turns certificate checks off; absent keeps them on.
  panDrelSkipTlsVerify: flag01(false),
  cpSkipTlsVerify: flag01(false),
  cpUrl: text(""),
  cpTenantInstanceId: text(""),
  cpTenantEndpoint: text(""),
  cpWorkspaceId: text(""),
  // Legacy row: moved to the keychain and deleted when found.
  cpApiKey: text<string | null>(null),
  cpOverviewCache: json<{ data: unknown; observedAt: string } | null>(null),
  // Absent counts as on.
  tarnixMcpAccess: flag01(true),
  // Absent means vertical.
  kanbanVertical: bool(true),
  "simulatorPreview.lastConnectionId": text<string | null>(null),
  "simulatorPreview.showStopped": bool(true),
  gitHideUpToDate: bool(false),
  ciProviders: json<unknown[]>([]),
  dbConnections: json<unknown[]>([]),
  runDebugFavorites: json<string[]>([]),
  customRunCmds: json<unknown[]>([]),
  runDebugStartupCmds: json<{ ids: string[]; configs: unknown[] }>({ ids: [], configs: [] }),
  runConfigArgs: json<Record<string, string>>({}),
} as const;

export type SettingKey = keyof typeof SETTINGS;

// Keys with a suffix: one row per value of the suffix.
export const settingKeyFor = {
  cpOverviewCache: (workspace: string) => `cpOverviewCache:${workspace}`,
  cpTeamCache: (workspace: string, tenant: string) => `cpTeamCache:${workspace}:${tenant}`,
  cpActivityCache: (workspace: string) => `cpActivityCache:${workspace}`,
  simulatorAdbPath: (connection: string) => `simulatorPreview.adbPath.${connection}`,
  simulatorIdbPath: (connection: string) => `simulatorPreview.idbPath.${connection}`,
} as const;

export const NARROW_WINDOW_WIDTH = 768;

export function defaultActivePanel(windowWidth: number): string {
  return windowWidth < NARROW_WINDOW_WIDTH ? "ssh" : SETTINGS.activePanel.default;
}
