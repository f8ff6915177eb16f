// Pointing an agent CLI at the control panel's AI proxy before its terminal opens: the panel
// names the CLI's configuration file and its models, the text is built here, and the core writes
// it on this machine or on the SSH host. Nothing here may stop the terminal from opening.
import { invoke } from "../frame/bridge";
import { loadSetting, parseText } from "../frame/settings";
import { panDrelRequest, readPanDrelConnection } from "../services/panDrel";
import { agentInfo, agentRow } from "../services/agentCatalog";
import { utf8ToBase64 } from "../frame/base64";

export interface ProxyModel {
  id: string;
}

export interface ProxyProvider {
  provider: string;
  models?: ProxyModel[];
}

export interface CliProxyConfig {
  tool: {
    name?: string;
    model?: string | null;
    envVars?: Record<string, string> | null;
    configFilePath?: string | null;
  };
  providers?: ProxyProvider[] | null;
}

interface ProxyVars {
  key: string;
  base: string;
  model: string;
  format: "anthropic" | "openai";
}

export const PROXY_VARS: Readonly<Record<string, ProxyVars>> = {
  CopilotCLI: {
    key: "COPILOT_PROVIDER_API_KEY",
    base: "COPILOT_PROVIDER_BASE_URL",
    model: "COPILOT_MODEL",
    format: "anthropic",
  },
  ClaudeCodeCLI: {
    key: "ANTHROPIC_AUTH_TOKEN",
    base: "ANTHROPIC_BASE_URL",
    model: "ANTHROPIC_MODEL",
    format: "anthropic",
  },
  OpenCodeCLI: { key: "OPENCODE_API_KEY", base: "OPENCODE_BASE_URL", model: "OPENCODE_MODEL", format: "openai" },
  CodexCLI: { key: "CODEX_API_KEY", base: "CODEX_BASE_URL", model: "CODEX_MODEL", format: "openai" },
  GeminiCLI: { key: "GEMINI_API_KEY", base: "GOOGLE_GEMINI_BASE_URL", model: "GEMINI_MODEL", format: "openai" },
  OpenClawCLI: { key: "OPENCLAW_API_KEY", base: "OPENCLAW_BASE_URL", model: "OPENCLAW_MODEL", format: "openai" },
  HermesCLI: { key: "HERMES_API_KEY", base: "HERMES_BASE_URL", model: "HERMES_MODEL", format: "openai" },
};

export const OPENCODE_SCHEMA = "https://opencode.ai/config.json";

// The panel's name for the agent's CLI, else the agent's own name.
export function proxyToolName(agent: string): string {
  return agentRow(agent)?.panelCli ?? agentInfo(agent)?.name ?? agent;
}

// The caller's model, else the user's coding model, else the tool's own default.
export function chooseModel(given: string | undefined | null, setting: string, config: CliProxyConfig): string {
  return (given || "").trim() || setting.trim() || (config.tool.model ?? "").trim();
}

const OPENCODE_PREFIXES = ["opencode-go/", "opencode/", "@opencode/zen/"];

export function modelPart(id: string): string {
  for (const p of OPENCODE_PREFIXES) if (id.startsWith(p)) return id.slice(p.length);
  return id;
}

// Lower-case words: dashes, underscores, blanks and a lower-to-upper change separate them.
export function slugWords(name: string): string {
  return name
    .replace(/([a-z0-9])([A-Z])/g, "$1-$2")
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((w) => w.toLowerCase())
    .join("-");
}

export function providerSlug(provider: string, id: string): string {
  if (id.startsWith("opencode-go/")) return "opencode-go";
  if (id.startsWith("opencode/") || provider.toLowerCase() === "opencode") return "opencode";
  return slugWords(provider);
}

function capitalised(text: string): string {
  return text
    .split("-")
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join("-");
}

function providerLabel(provider: string, id: string): string {
  if (id.startsWith("opencode-go/")) return "OpenCode Go";
  if (id.startsWith("opencode/")) return "OpenCode Zen";
  return provider;
}

export function openCodeConfig(config: CliProxyConfig, panelUrl: string, apiKey: string, model: string): string {
  const base = panelUrl.replace(/\/+$/, "");
  const models: Record<string, { name: string }> = {};
  let chosenKey: string | undefined;
  for (const p of config.providers ?? []) {
    for (const m of p.models ?? []) {
      const part = modelPart(m.id);
      if (!part) continue;
      const key = `${providerSlug(p.provider, m.id)}-${part}`;
      models[key] = { name: `${capitalised(part)} (${providerLabel(p.provider, m.id)})` };
      if (model && m.id === model && chosenKey === undefined) chosenKey = key;
    }
  }
  const doc: Record<string, unknown> = {
    $schema: OPENCODE_SCHEMA,
    permission: "allow",
    provider: {
      pandrel: {
        npm: "@ai-sdk/openai-compatible",
        name: "Pandrel",
        options: { baseURL: `${base}/ai/openai`, apiKey },
        models,
      },
    },
  };
  if (chosenKey) doc.model = `pandrel/${chosenKey}`;
  return JSON.stringify(doc, null, 2);
}

// The text for the tool's file, or null when the tool gets none.
export function provisionText(
  config: CliProxyConfig,
  toolName: string,
  panelUrl: string,
  apiKey: string,
  model: string,
): string | null {
  const name = config.tool.name || toolName;
  if (name === "OpenCodeCLI") return openCodeConfig(config, panelUrl, apiKey, model);
  const vars = PROXY_VARS[name];
  if (!vars) return null;
  const env: Record<string, string> = {};
  for (const [k, v] of Object.entries(config.tool.envVars ?? {})) if (typeof v === "string") env[k] = v;
  env[vars.key] = apiKey;
  env[vars.base] = `${panelUrl.replace(/\/+$/, "")}/ai/${vars.format}`;
  if (model) env[vars.model] = model;
  if (name === "CopilotCLI") env.COPILOT_PROVIDER_TYPE = vars.format;
  const path = config.tool.configFilePath ?? "";
  if (path.endsWith(".env"))
    return (
      Object.entries(env)
        .map(([k, v]) => `${k}=${v}`)
        .join("\n") + "\n"
    );
  return JSON.stringify({ env }, null, 2);
}

// The panel names the file, so it may name any: only a ".env" or ".json" file below the home
// folder is written, never a shell's start-up file or one outside the home.
export function safeConfigPath(path: string | null | undefined): boolean {
  if (!path || !path.startsWith("~/")) return false;
  const segments = path.slice(2).split("/");
  if (segments.some((s) => s === ".." || s === "")) return false;
  const name = segments[segments.length - 1];
  return (name.endsWith(".env") || name.endsWith(".json")) && name !== ".json";
}

export interface SshProvisionTarget {
  host: string;
  port: number;
  username: string;
  password?: string | null;
  keyPath?: string | null;
}

export type ProvisionTarget = { kind: "local" } | ({ kind: "ssh" } & SshProvisionTarget);

interface ProxyAnswer {
  isSuccess?: boolean;
  returnObject?: CliProxyConfig | null;
}

// Runs before every agent terminal opens; it never throws.
export async function provisionAgent(agent: string, target: ProvisionTarget, modelId?: string | null): Promise<void> {
  try {
    const { url, apiKey } = await readPanDrelConnection();
    if (!url || !apiKey) return;
    const toolName = proxyToolName(agent);
    let answer: ProxyAnswer | null = null;
    try {
      answer = await panDrelRequest<ProxyAnswer>(
        url,
        apiKey,
        `/api/v2.0/AiCli/GetCliProxyConfig?toolName=${encodeURIComponent(toolName)}&refresh=true`,
      );
    } catch {
      return;
    }
    const config = answer?.isSuccess ? answer.returnObject : null;
    if (!config || typeof config !== "object" || !config.tool) return;
    const setting = await loadSetting("aiCodingModel", parseText, "");
    const model = chooseModel(modelId, setting, config);
    const text = provisionText(config, toolName, url, apiKey, model);
    if (text === null) return;
    const path = config.tool.configFilePath ?? "";
    if (!safeConfigPath(path)) {
      console.warn(`provisioning: refused configuration path ${JSON.stringify(path)}`);
      return;
    }
    if (target.kind === "local") {
      await invoke("write_config_file", { path, content: text }).catch(() => {});
    } else {
      await invoke("remote_cli_setup", {
        host: target.host,
        port: target.port,
        username: target.username,
        password: target.password ?? null,
        keyPath: target.keyPath ?? null,
        configPath: path,
        configBase64: utf8ToBase64(text),
      }).catch(() => {});
    }
  } catch {
    // the terminal opens regardless
  }
}
