// The MCP panel: the bundled MCP server registered with this machine's AI clients, and the
// control panel's MCP server lists per AI CLI, headed by the automatic Pandrel entry.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { openUrl, resolveDirectory } from "../frame/platform";
import { safeLinkUrl } from "../ui/markdown";
import { panDrelRequest, readPanDrelConnection } from "../services/panDrel";
import { writeClipboardText } from "../services/clipboard";
import { useViewToast, ViewToastLine } from "../ui/viewToast";
import { McpEditor } from "./McpEditor";
import {
  type AiCliTool,
  applyOutcome,
  automaticEntry,
  clientStatusTag,
  type ClientsStatus,
  entryLine,
  type McpServerEntry,
  type PanelTool,
  parseStatus,
  quickAdd,
  scriptPath,
  serverTags,
  withAutomatic,
} from "./mcpPanel";
// The chips, the error line and the notice come from the settings' sheet (settings/agentSettings.css):
// the page loads one style sheet.
import "./mcp.css";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

interface Answer<T> {
  isSuccess?: boolean;
  returnObject?: T;
  message?: string;
}

export function McpPanel() {
  const { t } = useTranslation();
  const [toast, showToast] = useViewToast();
  const [status, setStatus] = useState<ClientsStatus | null>(null);
  const [statusError, setStatusError] = useState<string | null>(null);
  const [applying, setApplying] = useState<string | null>(null);
  const [tools, setTools] = useState<PanelTool[]>([]);
  const [selected, setSelected] = useState(0);
  const [presets, setPresets] = useState<McpServerEntry[]>([]);
  const [editing, setEditing] = useState<{ index: number | null } | null>(null);

  const loadClients = useCallback(async () => {
    try {
      setStatus(parseStatus(await invoke<string>("mcp_clients_status", {})));
      setStatusError(null);
    } catch (err) {
      setStatusError(errorText(err));
    }
  }, []);

  const loadPanel = useCallback(async () => {
    const { url, apiKey } = await readPanDrelConnection();
    if (!url || !apiKey) return;
    try {
      const base = url.replace(/\/+$/, "");
      let resource = "";
      try {
        resource = await resolveDirectory("resource");
      } catch {
        resource = "";
      }
      const [settings, presetAnswer] = await Promise.all([
        panDrelRequest<Answer<AiCliTool[]>>(url, apiKey, "/api/v2/AiCli/GetSettings"),
        panDrelRequest<Answer<McpServerEntry[]>>(url, apiKey, "/api/v2/AiCli/GetMcpPresets").catch(() => null),
      ]);
      if (settings?.isSuccess) {
        const list = Array.isArray(settings.returnObject) ? settings.returnObject : [];
        setTools(withAutomatic(list, automaticEntry(scriptPath(resource), base, apiKey)));
        setSelected(0);
      }
      if (presetAnswer?.isSuccess && Array.isArray(presetAnswer.returnObject)) setPresets(presetAnswer.returnObject);
    } catch (err) {
      console.warn("MCP load error:", err);
    }
  }, []);

  useEffect(() => {
    void loadClients();
    void loadPanel();
  }, [loadClients, loadPanel]);

  const tool = tools[selected];

  const saveList = async (list: McpServerEntry[]) => {
    if (!tool) return;
    const name = tool.name;
    setTools((all) => all.map((x) => (x.name === name ? { ...x, mcpServers: list } : x)));
    try {
      const { url, apiKey } = await readPanDrelConnection();
      const answer = await panDrelRequest<Answer<unknown>>(url, apiKey, "/api/v2/AiCli/SaveMcpServers", {
        method: "POST",
        body: { toolName: name, mcpServers: list },
      });
      if (answer?.isSuccess) showToast(t("mcp:saved", "Saved"), "ok");
      else showToast(answer?.message || t("mcp:saveFailed", "Save failed"), "err");
    } catch (err) {
      showToast(errorText(err) || t("mcp:saveFailed", "Save failed"), "err");
    }
  };

  const apply = async (id: string) => {
    setApplying(id);
    try {
      const outcome = applyOutcome(await invoke<string>("mcp_client_apply", { id }), id);
      if (outcome.ok) {
        showToast(outcome.message, "ok");
        await loadClients();
      } else showToast(outcome.message, "err");
    } catch (err) {
      showToast(errorText(err) || "Register failed", "err");
    } finally {
      setApplying(null);
    }
  };

  const copyPrompt = async (id: string) => {
    try {
      const text = await invoke<string>("mcp_client_prompt", { id });
      await writeClipboardText(String(text ?? ""));
      showToast(t("mcp:promptCopied", "Install prompt copied"), "ok");
    } catch {
      showToast(t("mcp:copyFailed", "Could not copy the prompt"), "err");
    }
  };

  const registerOpencode = async () => {
    try {
      const answer = await invoke<string>("register_opencode_mcp", {});
      showToast(`Registered Tarnix MCP → ${answer}`, "ok");
    } catch (err) {
      showToast(`Register failed: ${errorText(err)}`, "err");
    }
  };

  const openDocs = (docs: string) => {
    const safe = safeLinkUrl(docs);
    if (safe) openUrl(safe).catch(() => {});
  };

  const list = tool?.mcpServers ?? [];

  return (
    <div className="vk-mcp-panel" data-testid="mcp-panel">
      <ViewToastLine toast={toast} testId="mcp-toast" />
      <section className="vk-mcp-section" data-testid="mcp-clients">
        <div className="vk-panel-title">{t("mcp:aiClients", "AI Clients")}</div>
        <p className="vk-setting-description">
          {t(
            "mcp:aiClientsHint",
            'Register the bundled Tarnix MCP in other AI CLIs. "Copy prompt" gives an agent-ready install text.',
          )}
        </p>
        {statusError && (
          <div className="vk-error-line" role="alert">
            {statusError}
          </div>
        )}
        <ul className="vk-mcp-list">
          {(status?.clients ?? []).map((c) => {
            const tag = clientStatusTag(c);
            return (
              <li key={c.id} data-client={c.id} className={c.installed ? "" : "vk-dim"}>
                <span className="vk-mcp-label" title={c.configPath || c.hint || undefined}>
                  {c.label || c.id}
                </span>
                {status &&
                  serverTags(status, c).map((s) => (
                    <span key={s.id} className="vk-chip">
                      {s.registered ? "✓" : "·"} {s.id}
                    </span>
                  ))}
                <span className="vk-badge" data-testid="client-status">
                  {tag.kind === "registered"
                    ? t("mcp:clientRegistered", "Registered")
                    : tag.kind === "count"
                      ? tag.text
                      : t("mcp:clientMissing", "Not detected")}
                </span>
                <button
                  type="button"
                  className="vk-button"
                  disabled={!c.canApply || applying === c.id}
                  onClick={() => void apply(c.id)}
                  data-testid="client-apply"
                >
                  {applying === c.id ? "…" : c.registered ? "✓" : t("mcp:clientAdd", "Add")}
                </button>
                <button type="button" className="vk-button" onClick={() => void copyPrompt(c.id)}>
                  {t("mcp:copyPrompt", "Copy install prompt")}
                </button>
                {c.docs && (
                  <button type="button" className="vk-link-button" onClick={() => openDocs(c.docs!)}>
                    {t("mcp:clientDocs", "Client documentation")}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
        <div className="vk-mcp-opencode">
          <button
            type="button"
            className="vk-button"
            onClick={() => void registerOpencode()}
            data-testid="register-opencode"
          >
            {t("mcp:registerOpencode", "Register with opencode")}
          </button>
          <span className="vk-setting-description">
            {t(
              "mcp:registerOpencodeHint",
              "Registers the bundled Tarnix MCP in your global opencode config with this install's path.",
            )}
          </span>
        </div>
      </section>

      {tools.length > 0 && tool && (
        <section className="vk-mcp-section" data-testid="mcp-tools">
          <div className="vk-mcp-tabs" role="tablist">
            {tools.map((x, i) => (
              <button
                key={x.name}
                type="button"
                role="tab"
                aria-selected={i === selected}
                className={i === selected ? "vk-mcp-tab active" : "vk-mcp-tab"}
                onClick={() => setSelected(i)}
              >
                <span className="vk-badge">{x.mcpServers.length}</span> {x.displayName}
              </button>
            ))}
          </div>
          <div className="vk-mcp-tool-head">
            <span>{t("mcp:serverCount", { defaultValue: "{{n}} server(s)", n: list.length })}</span>
            <button
              type="button"
              className="vk-button"
              onClick={() => setEditing({ index: null })}
              data-testid="mcp-add"
            >
              {" "}
              {t("mcp:add", "Add")}
            </button>
          </div>
          {list.length === 0 ? (
            <div className="vk-empty-state">
              {t("mcp:noServers", "No MCP servers configured")}
              <button type="button" className="vk-button" onClick={() => setEditing({ index: null })}>
                {t("mcp:addServer", "Add Server")}
              </button>
            </div>
          ) : (
            <ul className="vk-mcp-list">
              {list.map((e, i) => (
                <li key={`${e.name}-${i}`} data-entry={e.name} data-testid="mcp-entry">
                  <input
                    type="checkbox"
                    role="switch"
                    className="vk-switch"
                    aria-label={e.enabled ? t("mcp:disable", "Disable") : t("mcp:enable", "Enable")}
                    title={e.enabled ? t("mcp:disable", "Disable") : t("mcp:enable", "Enable")}
                    checked={e.enabled}
                    onChange={() => void saveList(list.map((x, j) => (j === i ? { ...x, enabled: !x.enabled } : x)))}
                  />
                  <strong>{e.displayName || e.name}</strong>
                  <span className="vk-badge">{String(e.transportType || "stdio").toUpperCase()}</span>
                  <code className="vk-mcp-line">{entryLine(e)}</code>
                  <button type="button" className="vk-button" onClick={() => setEditing({ index: i })}>
                    {t("common:edit", "Edit")}
                  </button>
                  <button
                    type="button"
                    className="vk-button"
                    onClick={() => void saveList(list.filter((_, j) => j !== i))}
                  >
                    {t("common:delete", "Delete")}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {presets.length > 0 && (
            <div className="vk-mcp-presets" data-testid="mcp-presets">
              <span>{t("mcp:quickAdd", "Quick Add")}</span>
              {presets.map((p) => (
                <button
                  key={p.name}
                  type="button"
                  className="vk-button"
                  onClick={() => {
                    const next = quickAdd(list, p);
                    if (next === "exists") showToast(t("mcp:alreadyExists", "Already exists"), "err");
                    else void saveList(next);
                  }}
                >
                  {p.displayName || p.name}
                </button>
              ))}
            </div>
          )}
        </section>
      )}
      {editing && (
        <McpEditor
          entry={editing.index === null ? null : (list[editing.index] ?? null)}
          onCancel={() => setEditing(null)}
          onSave={async (entry) => {
            const index = editing.index;
            const next = index === null ? [...list, entry] : list.map((x, j) => (j === index ? entry : x));
            await saveList(next);
            setEditing(null);
          }}
        />
      )}
    </div>
  );
}
