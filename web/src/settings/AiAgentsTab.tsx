// The AI Agents page: what opens a folder, voice input, the tool policy of headless runs, the
// tool-name registry with the CLIs' probed contracts, and each agent's default arguments and
// where it is shown.
import { memo, type ReactNode, useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { deleteSetting, saveSetting } from "../frame/settings";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../frame/windowEvents";
import { AgentLogo } from "../ui/AgentLogo";
import { AGENT_CATALOG, agentInfo } from "../services/agentCatalog";
import {
  canonicalByGroup,
  chipFor,
  counters,
  defaultArgsToStore,
  defaultVisibility,
  DEFAULT_POLICY,
  groupColour,
  type LockView,
  lockRowBadge,
  lockRowHover,
  mapArguments,
  mappings,
  parseDefaultArgs,
  parsePolicy,
  parseVisibility,
  type PolicyCapability,
  type PolicyState,
  policyToStore,
  type RegistryChange,
  type RegistryDump,
  applyRegistryChange,
  type CanonicalTool,
  type UnknownTool,
  staleHover,
  unknownKey,
  unresolved,
  type Visibility,
} from "./aiAgents";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

async function readRow(key: string): Promise<string | null> {
  const v = await invoke<string | null>("get_setting", { key });
  return typeof v === "string" ? v : null;
}

function Card({
  title,
  testId,
  actions,
  children,
}: {
  title: string;
  testId: string;
  actions?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="vk-card" data-testid={testId}>
      <div className="vk-card-title vk-card-title-row">
        <span>{title}</span>
        {actions && <span className="vk-card-actions">{actions}</span>}
      </div>
      {children}
    </section>
  );
}

const VIS_KEYS = {
  header: "agentHeaderVisibility",
  commit: "agentCommitVisibility",
  chat: "agentChatVisibility",
} as const;
type VisKind = keyof typeof VIS_KEYS;

export function AiAgentsTab() {
  const { t } = useTranslation();
  const [openIn, setOpenIn] = useState("ask");
  const [provider, setProvider] = useState("local");
  const [voiceKey, setVoiceKey] = useState("");
  const [voiceModel, setVoiceModel] = useState("");
  const [policy, setPolicy] = useState<PolicyState>({ ...DEFAULT_POLICY });
  const [support, setSupport] = useState<PolicyCapability[]>([]);
  const [args, setArgs] = useState<Record<string, string[]>>(() => parseDefaultArgs(null));
  const [vis, setVis] = useState<Record<VisKind, Visibility>>(() => ({
    header: defaultVisibility(),
    commit: defaultVisibility(),
    chat: defaultVisibility(),
  }));
  const [loaded, setLoaded] = useState(false);

  useEffect(() => {
    let gone = false;
    void (async () => {
      const [argsText, header, commit, chat, openText, policyText, caps, prov, legacyKey, model, storedKey] =
        await Promise.all([
          readRow("agentDefaultArgs").catch(() => null),
          readRow(VIS_KEYS.header).then(
            (v) => ({ v }),
            () => null,
          ),
          readRow(VIS_KEYS.commit).then(
            (v) => ({ v }),
            () => null,
          ),
          readRow(VIS_KEYS.chat).then(
            (v) => ({ v }),
            () => null,
          ),
          readRow("defaultOpenIn").catch(() => null),
          readRow("agentToolPolicy").catch(() => null),
          invoke<PolicyCapability[]>("cli_tool_policy_support", {}).catch(() => [] as PolicyCapability[]),
          readRow("voiceInputProvider").catch(() => null),
          readRow("voiceInputApiKey").catch(() => null),
          readRow("voiceInputModel").catch(() => null),
          invoke<string | null>("get_credential", { key: "voiceInputApiKey" }).catch(() => null),
        ]);
      if (gone) return;
      setArgs(parseDefaultArgs(argsText));
      const nextVis = { header: defaultVisibility(), commit: defaultVisibility(), chat: defaultVisibility() };
      const rows = { header, commit, chat };
      for (const kind of Object.keys(rows) as VisKind[]) {
        const row = rows[kind];
        if (row === null) continue; // unreadable: the default, in memory only
        const parsed = parseVisibility(row.v);
        if (parsed) nextVis[kind] = parsed;
        else if (row.v === null) saveSetting(VIS_KEYS[kind], nextVis[kind]);
      }
      setVis(nextVis);
      if (openText && (openText === "local" || openText === "ask" || agentInfo(openText))) setOpenIn(openText);
      const read = parsePolicy(policyText);
      setPolicy(read.state);
      if (read.rewrite) saveSetting("agentToolPolicy", policyToStore(read.state));
      setSupport(Array.isArray(caps) ? caps : []);
      if (prov === "openai" || prov === "elevenlabs" || prov === "local") setProvider(prov);
      setVoiceModel(model ?? "");
      // The key belongs in the key store; a row left by an older version moves there, and the
      // row goes only once the store holds it.
      let key = storedKey ?? "";
      if (legacyKey && legacyKey.trim()) {
        try {
          if (!key) {
            await invoke("save_credential", { key: "voiceInputApiKey", secret: legacyKey });
            key = legacyKey;
          }
          await deleteSetting("voiceInputApiKey");
        } catch {
          // stays where it is until the next load
        }
      }
      if (!gone) {
        setVoiceKey(key);
        setLoaded(true);
      }
    })();
    return () => {
      gone = true;
    };
  }, []);

  const changeOpenIn = (value: string) => {
    setOpenIn(value);
    saveSetting("defaultOpenIn", value);
    dispatchWindowEvent(WINDOW_EVENTS.defaultOpenInChanged, { value });
  };

  const savePolicy = (next: PolicyState) => {
    setPolicy(next);
    saveSetting("agentToolPolicy", policyToStore(next));
  };

  const flipVisibility = (kind: VisKind, agent: string) => {
    const next = { ...vis, [kind]: { ...vis[kind], [agent]: !vis[kind][agent] } };
    setVis(next);
    saveSetting(VIS_KEYS[kind], next[kind]);
    dispatchWindowEvent(WINDOW_EVENTS.agentVisibilityChanged, {
      header: next.header,
      commit: next.commit,
      chat: next.chat,
    });
  };

  const saveVoiceKey = () => {
    const secret = voiceKey.trim();
    const call = secret
      ? invoke("save_credential", { key: "voiceInputApiKey", secret })
      : invoke("delete_credential", { key: "voiceInputApiKey" });
    call.catch(() => {});
  };

  const autoAnswered = support.filter((s) => s.auto_answered_ask).map((s) => agentInfo(s.agent)?.name ?? s.agent);
  const supported = support.filter((s) => s.supported).map((s) => agentInfo(s.agent)?.name ?? s.agent);
  const unsupported = support.filter((s) => !s.supported).map((s) => agentInfo(s.agent)?.name ?? s.agent);

  return (
    <div className="vk-settings-page vk-ai-agents" data-testid="ai-agents" data-loaded={loaded ? "true" : "false"}>
      <Card title={t("settings:openFoldersWith", "Open folders with")} testId="card-open-in">
        <p className="vk-setting-description">
          {t(
            "settings:openFoldersWithHint",
            "What opens when a folder is opened from workspaces/explorer (plain terminal, an AI CLI, or ask each time).",
          )}
        </p>
        <select
          className="vk-select"
          value={openIn}
          onChange={(e) => changeOpenIn(e.target.value)}
          aria-label={t("settings:openFoldersWith", "Open folders with")}
        >
          <option value="local">{t("settings:defaultTerminal", "Open in terminal")}</option>
          <option value="ask">{t("settings:askEachTime", "Ask each time")}</option>
          {AGENT_CATALOG.map((a) => (
            <option key={a.key} value={a.key}>
              {a.name}
            </option>
          ))}
        </select>
      </Card>

      <Card title={t("settings:voiceInput", "Voice input")} testId="card-voice">
        <p className="vk-setting-description">{t("settings:voiceInputHint", "Dictate prompts with the microphone.")}</p>
        <select
          className="vk-select"
          value={provider}
          aria-label={t("settings:voiceInput", "Voice input")}
          onChange={(e) => {
            setProvider(e.target.value);
            saveSetting("voiceInputProvider", e.target.value);
          }}
        >
          <option value="local">{t("settings:voiceLocal", "Local (offline)")}</option>
          <option value="openai">OpenAI Whisper</option>
          <option value="elevenlabs">ElevenLabs Scribe</option>
        </select>
        {provider === "local" ? (
          <p className="vk-setting-description">
            {t("settings:voiceLocalHint", "Offline — no API key. macOS SFSpeech / Windows Speech / whisper-cli.")}
          </p>
        ) : (
          <input
            className="vk-input"
            type="password"
            autoComplete="off"
            data-testid="voice-key"
            placeholder={provider === "openai" ? "OpenAI API key" : "ElevenLabs API key"}
            value={voiceKey}
            onChange={(e) => setVoiceKey(e.target.value)}
            onBlur={saveVoiceKey}
          />
        )}
        <input
          className="vk-input"
          data-testid="voice-model"
          placeholder={provider === "elevenlabs" ? "scribe_v2" : "whisper-1"}
          value={voiceModel}
          onChange={(e) => setVoiceModel(e.target.value)}
          onBlur={() => saveSetting("voiceInputModel", voiceModel.trim())}
        />
      </Card>

      <Card title={t("settings:agentToolPolicy", "Agent Tool Policy")} testId="card-policy">
        <label className="vk-setting-row">
          <span className="vk-setting-label">
            {t("settings:allowSubagent", "Subagent")}
            <span className="vk-setting-description">
              {t("settings:allowSubagentHint", "Let the CLI spawn subagents / task tools")}
            </span>
          </span>
          <input
            type="checkbox"
            role="switch"
            className="vk-switch"
            checked={policy.subagent}
            onChange={(e) => savePolicy({ ...policy, subagent: e.target.checked })}
          />
        </label>
        <label className="vk-setting-row">
          <span className="vk-setting-label">
            {t("settings:allowAskQuestion", "Ask Question")}
            <span className="vk-setting-description">
              {t("settings:allowAskQuestionHint", "Interactive ask / question tools")}
            </span>
          </span>
          <input
            type="checkbox"
            role="switch"
            className="vk-switch"
            checked={policy.askQuestion}
            onChange={(e) => savePolicy({ ...policy, askQuestion: e.target.checked })}
          />
        </label>
        {autoAnswered.length > 0 && (
          <p className="vk-setting-description">
            {t("settings:askQuestionAutoAnswered", "Auto-answered by the CLI")} {autoAnswered.join(", ")} —{" "}
            {t(
              "settings:askQuestionAutoAnsweredHint",
              "headless runs answer the question themselves, so this switch cannot reach them.",
            )}
          </p>
        )}
        <label className="vk-dialog-label" htmlFor="vk-allow-tools">
          {t("settings:allowTools", "Allow tools")}
        </label>
        <input
          id="vk-allow-tools"
          className="vk-input"
          data-testid="allow-tools"
          placeholder="Read, Write, Bash  (* = all)"
          value={policy.allowText}
          onChange={(e) => setPolicy({ ...policy, allowText: e.target.value })}
          onBlur={() => savePolicy(policy)}
        />
        <label className="vk-dialog-label" htmlFor="vk-deny-tools">
          {t("settings:denyTools", "Deny tools")}
        </label>
        <input
          id="vk-deny-tools"
          className="vk-input"
          data-testid="deny-tools"
          placeholder="Bash, WebFetch"
          value={policy.denyText}
          onChange={(e) => setPolicy({ ...policy, denyText: e.target.value })}
          onBlur={() => savePolicy(policy)}
        />
        <p className="vk-setting-description">
          {t(
            "settings:agentToolPolicyHint",
            "Applied to every headless CLI. Empty lists keep each tool’s permissive defaults.",
          )}
        </p>
        {support.length > 0 && (
          <p className="vk-setting-description" data-testid="policy-support">
            {t("settings:toolPolicySupported", "Enforced by")}: {supported.join(", ")}
            <br />
            {t("settings:toolPolicyUnsupported", "Not enforced by (no verified flag)")}: {unsupported.join(", ")}
          </p>
        )}
      </Card>

      <RegistryCard />

      <Card title={t("settings:agentDefaultArgs", "Agent Default Arguments")} testId="card-default-args">
        <p className="vk-setting-description">
          {t("settings:agentDefaultArgsHint", "Default arguments passed to the agent")}
        </p>
        {AGENT_CATALOG.map((a) => (
          <AgentArgsBlock
            key={a.key}
            agent={a.key}
            args={args[a.key] ?? []}
            vis={{ header: vis.header[a.key], commit: vis.commit[a.key], chat: vis.chat[a.key] }}
            onFlip={(kind) => flipVisibility(kind, a.key)}
            onSave={(text) => {
              const next = defaultArgsToStore(args, a.key, text);
              setArgs(next);
              saveSetting("agentDefaultArgs", next);
            }}
          />
        ))}
      </Card>
    </div>
  );
}

function AgentArgsBlock(p: {
  agent: string;
  args: string[];
  vis: Record<VisKind, boolean>;
  onFlip(kind: VisKind): void;
  onSave(text: string): void;
}) {
  const { t } = useTranslation();
  const info = agentInfo(p.agent)!;
  const [draft, setDraft] = useState<string | null>(null);
  const save = () => {
    if (draft === null) return;
    p.onSave(draft);
    setDraft(null);
  };
  const switches: { kind: VisKind; label: string; hint: string }[] = [
    { kind: "header", label: t("settings:header", "Header"), hint: t("settings:showInHeader", "Show in header") },
    {
      kind: "commit",
      label: t("settings:commit", "Commit"),
      hint: t("settings:showAsCommitAction", "Show as commit action"),
    },
    { kind: "chat", label: t("settings:chat", "Chat"), hint: t("settings:showInChat", "Show in Agentic Chat") },
  ];
  return (
    <div className="vk-agent-args" data-agent={p.agent}>
      <div className="vk-agent-args-head">
        <AgentLogo agent={p.agent} />
        <strong>{info.name}</strong>
        <code>{info.command}</code>
        <span className="vk-agent-args-switches">
          {switches.map((s) => (
            <label key={s.kind} title={s.hint}>
              <input
                type="checkbox"
                role="switch"
                className="vk-switch"
                checked={p.vis[s.kind]}
                onChange={() => p.onFlip(s.kind)}
                data-testid={`vis-${s.kind}`}
              />
              {s.label}
            </label>
          ))}
        </span>
      </div>
      {draft === null ? (
        <button
          type="button"
          className="vk-link-button vk-agent-args-line"
          data-testid="args-line"
          onClick={() => setDraft(p.args.join(" "))}
        >
          {p.args.length > 0 ? p.args.join(" ") : t("settings:clickToAddArgs", "Click to add arguments")}
        </button>
      ) : (
        <div className="vk-agent-args-edit">
          <input
            className="vk-input"
            autoFocus
            data-testid="args-input"
            placeholder="--allow-args --bypass"
            value={draft}
            onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") save();
              if (e.key === "Escape") {
                e.stopPropagation();
                setDraft(null);
              }
            }}
          />
          <button type="button" className="vk-button primary" onClick={save}>
            {t("common:save", "Save")}
          </button>
          <button type="button" className="vk-button" onClick={() => setDraft(null)}>
            {t("common:cancel", "Cancel")}
          </button>
        </div>
      )}
    </div>
  );
}

function Chip({ label, colour, title }: { label: string; colour: string; title?: string }) {
  return (
    <span className="vk-chip" title={title} style={{ color: colour, borderColor: colour, background: `${colour}1f` }}>
      {label}
    </span>
  );
}

function RegistryCard() {
  const { t } = useTranslation();
  const [dump, setDump] = useState<RegistryDump | null>(null);
  const [lock, setLock] = useState<LockView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showKinds, setShowKinds] = useState(false);
  const [choice, setChoice] = useState<Record<string, string>>({});
  const [allClis, setAllClis] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [probing, setProbing] = useState(false);

  const load = useCallback(() => {
    setError(null);
    invoke<RegistryDump>("cli_tool_registry", {}).then(setDump, (err) => setError(errorText(err)));
    invoke<LockView>("cli_tool_contract_lock", {}).then(setLock, () => setLock(null));
  }, []);
  useEffect(load, [load]);

  const run = useCallback(async (line: string, cmd: string, args: Record<string, unknown>) => {
    setBusy(line);
    try {
      // A change answers what it changed, applied to the snapshot shown.
      const change = await invoke<RegistryChange>(cmd, args);
      setDump((shown) => shown && applyRegistryChange(shown, change));
      setChoice({});
      setAllClis({});
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(null);
    }
  }, []);

  const reprobe = async () => {
    setProbing(true);
    try {
      setLock(await invoke<LockView>("cli_tool_contract_reprobe", {}));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setProbing(false);
    }
  };

  const onChoose = useCallback((key: string, value: string) => setChoice((c) => ({ ...c, [key]: value })), []);
  const onAll = useCallback((key: string, value: boolean) => setAllClis((a) => ({ ...a, [key]: value })), []);
  // One list of choices shared by every line: 500 lines redraw only what changed.
  const canonicalKey = JSON.stringify(dump?.canonical ?? []);
  const mapOptions = useMemo(() => (dump ? canonicalByGroup(dump) : []), [canonicalKey]);

  const count = dump ? counters(dump) : { canonical: 0, mappings: 0, unknown: 0 };
  const lines = dump ? unresolved(dump) : [];
  const maps = dump ? mappings(dump) : [];
  const groups = dump ? canonicalByGroup(dump) : [];

  return (
    <Card
      title={t("settings:toolRegistry", "Tool Registry")}
      testId="card-registry"
      actions={
        <>
          <button type="button" className="vk-button" onClick={load}>
            {t("settings:reload", "Reload")}
          </button>
          <button
            type="button"
            className="vk-button"
            disabled={count.unknown === 0 || busy === "clear"}
            onClick={() => void run("clear", "cli_tool_registry_clear_unknown", {})}
          >
            {t("settings:toolRegistryClearUnknown", "Clear list")}
          </button>
          <button type="button" className="vk-button" aria-pressed={showKinds} onClick={() => setShowKinds((s) => !s)}>
            {showKinds
              ? t("settings:toolRegistryHideTaxonomy", "Hide canonical kinds")
              : t("settings:toolRegistryShowTaxonomy", "Show canonical kinds")}
          </button>
        </>
      }
    >
      <p className="vk-setting-description">
        {t(
          "settings:toolRegistryHint",
          "The canonical name each CLI tool is mapped to, so `read`, `Read` and `view` render as the same card.",
        )}
      </p>
      <div className="vk-registry-counters" data-testid="registry-counters">
        <span>
          {t("settings:toolRegistryCanonical", "Canonical kinds")}{" "}
          <strong data-testid="count-canonical">{count.canonical}</strong>
        </span>
        <span>
          {t("settings:toolRegistryMappings", "Mappings")}{" "}
          <strong data-testid="count-mappings">{count.mappings}</strong>
        </span>
        <span>
          {t("settings:toolRegistryUnknown", "Unresolved names")}{" "}
          <strong data-testid="count-unknown">{count.unknown}</strong>
        </span>
      </div>
      {error && (
        <div className="vk-error-line" role="alert" data-testid="registry-error">
          {error}
        </div>
      )}

      {lock && (
        <div className="vk-registry-section" data-testid="contracts">
          <div className="vk-registry-heading">
            {t("settings:toolContract", "CLI contracts")}
            {lock.available && lock.generatedAt && (
              <span className="vk-setting-description">
                {" "}
                {lock.source === "live-probe"
                  ? t("settings:toolContractLive", { defaultValue: "live probe {{date}}", date: lock.generatedAt })
                  : t("settings:toolContractGenerated", { defaultValue: "probed {{date}}", date: lock.generatedAt })}
              </span>
            )}
            {(lock.staleCount ?? 0) > 0 && (
              <span className="vk-badge vk-badge-amber" title={staleHover(lock)}>
                {t("settings:toolContractReprobe", "Re-probe needed")}
              </span>
            )}
            <button
              type="button"
              className="vk-button"
              disabled={probing}
              data-testid="reprobe"
              title={t(
                "settings:toolContractReprobeNowHint",
                "Runs --version, every declared --help and the one zero-cost JSON probe. Writes nothing; the lock file changes only through the regeneration test.",
              )}
              onClick={() => void reprobe()}
            >
              {probing && <span className="vk-spinner" aria-hidden="true" />}{" "}
              {t("settings:toolContractReprobeNow", "Re-probe now")}
            </button>
          </div>
          <p className="vk-setting-description">
            {lock.available
              ? t(
                  "settings:toolContractHint",
                  "Headless flags, tool policy, resume switch and JSON envelope of every CLI, as last probed against the installed binary (tools/tool-registry.lock.json).",
                )
              : t(
                  "settings:toolContractNoArtifact",
                  "No probe artifact yet — re-probe now, or generate tools/tool-registry.lock.json (see tools/README.md).",
                )}
          </p>
          <ul className="vk-registry-list">
            {(lock.rows ?? []).map((r) => {
              const badge = lockRowBadge(r);
              return (
                <li key={r.agent} data-agent={r.agent} data-testid="contract-row">
                  <AgentLogo agent={r.agent} /> <span>{r.agent}</span>{" "}
                  <span title={r.binary ?? undefined} data-testid="contract-version">
                    {r.present ? r.version || r.binaryName : t("settings:toolContractNotInstalled", "Not installed")}
                  </span>
                  {(r.missingFlags?.length ?? 0) > 0 && (
                    <span className="vk-badge vk-badge-danger">
                      {t("settings:toolContractMissingFlags", {
                        defaultValue: "missing {{flags}}",
                        flags: r.missingFlags!.join(", "),
                      })}
                    </span>
                  )}
                  <span
                    className={`vk-badge vk-badge-${badge === "stale" ? "amber" : badge === "probed" ? "green" : "grey"}`}
                    title={lockRowHover(r)}
                  >
                    {badge === "stale"
                      ? t("settings:toolContractReprobe", "Re-probe needed")
                      : badge === "probed"
                        ? t("settings:toolContractProbed", "Probed")
                        : t("settings:toolContractSkipped", "Skipped")}
                  </span>
                </li>
              );
            })}
          </ul>
          {lock.regenerate && <code className="vk-registry-regenerate">{lock.regenerate}</code>}
        </div>
      )}

      <div className="vk-registry-section" data-testid="unresolved">
        <div className="vk-registry-heading">{t("settings:toolRegistryUnknown", "Unresolved names")}</div>
        <p className="vk-setting-description">
          {t(
            "settings:toolRegistryUnknownHint",
            "A CLI emitted these names and nothing in the registry resolved them. Map one to give it the right icon and card, or ignore it for good.",
          )}
        </p>
        {lines.length === 0 ? (
          <p className="vk-setting-description">
            {t(
              "settings:toolRegistryNoUnknown",
              "Nothing unresolved — every tool name seen so far matched the registry.",
            )}
          </p>
        ) : (
          <ul className="vk-registry-list">
            {lines.map((u) => {
              const key = unknownKey(u);
              return (
                <UnknownLine
                  key={key}
                  line={u}
                  lineKey={key}
                  chosen={choice[key] ?? ""}
                  all={allClis[key] ?? false}
                  busy={busy}
                  options={mapOptions}
                  onChoose={onChoose}
                  onAll={onAll}
                  onRun={run}
                />
              );
            })}
          </ul>
        )}
      </div>

      <div className="vk-registry-section" data-testid="mappings">
        <div className="vk-registry-heading">{t("settings:toolRegistryMappings", "Mappings")}</div>
        <p className="vk-setting-description">
          {t(
            "settings:toolRegistryMappingsHint",
            "Your mappings override the built-in table. Removing one falls back to the built-in name, then the heuristics.",
          )}
        </p>
        {maps.length === 0 ? (
          <p className="vk-setting-description">
            {t("settings:toolRegistryNoMappings", "No mappings yet — the built-in names are used as-is.")}
          </p>
        ) : (
          <ul className="vk-registry-list">
            {maps.map((m) => {
              const key = `map:${m.agent}|${m.raw}`;
              const chip = dump ? chipFor(dump, m.canonical) : { label: m.canonical, colour: groupColour(undefined) };
              return (
                <li key={key} data-testid="mapping-line" data-agent={m.agent}>
                  <span className="vk-mapping-agent">
                    {m.agent ? (agentInfo(m.agent)?.name ?? m.agent) : t("settings:toolRegistryGlobal", "All CLIs")}
                  </span>{" "}
                  <code>{m.raw}</code> → <Chip label={chip.label} colour={chip.colour} title={m.canonical} />
                  <button
                    type="button"
                    className="vk-button"
                    disabled={busy === key}
                    onClick={() => void run(key, "cli_tool_registry_unmap", { agent: m.agent || null, rawTool: m.raw })}
                  >
                    {t("settings:toolRegistryRemove", "Remove mapping")}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>

      {showKinds && (
        <div className="vk-registry-section" data-testid="kinds">
          {groups.map((g) => (
            <div key={g.group} className="vk-registry-group">
              <span style={{ color: groupColour(g.group) }}>{g.group}</span>{" "}
              {g.tools.map((c) => (
                <Chip key={c.name} label={c.label} colour={groupColour(c.group)} title={c.name} />
              ))}
            </div>
          ))}
        </div>
      )}
    </Card>
  );
}

interface UnknownLineProps {
  line: UnknownTool;
  lineKey: string;
  chosen: string;
  all: boolean;
  busy: string | null;
  options: { group: string; tools: CanonicalTool[] }[];
  onChoose(key: string, value: string): void;
  onAll(key: string, value: boolean): void;
  onRun(line: string, cmd: string, args: Record<string, unknown>): Promise<void>;
}

const UnknownLine = memo(
  function UnknownLine(p: UnknownLineProps) {
    const { t } = useTranslation();
    const u = p.line;
    const key = p.lineKey;
    const mine = p.busy === key || p.busy === `ignore:${key}` ? p.busy : null;
    return (
      <li data-key={key} data-testid="unknown-line">
        <AgentLogo agent={u.agent} /> <span>{u.agent}</span> <code>{u.raw}</code>{" "}
        <span className="vk-setting-description">
          {t("settings:toolRegistrySeen", { defaultValue: "seen {{times}}×", times: u.count })}
        </span>
        <select
          className="vk-select"
          value={p.chosen}
          aria-label={t("settings:toolRegistryMapTo", "Map to…")}
          onChange={(e) => p.onChoose(key, e.target.value)}
        >
          <option value="">{t("settings:toolRegistryMapTo", "Map to…")}</option>
          <MapOptions options={p.options} />
        </select>
        <label>
          <input type="checkbox" checked={p.all} onChange={(e) => p.onAll(key, e.target.checked)} />
          {t("settings:toolRegistryAllClients", "All CLIs")}
        </label>
        <button
          type="button"
          className="vk-button"
          disabled={!p.chosen || mine === key}
          onClick={() => void p.onRun(key, "cli_tool_registry_map", mapArguments(u, p.all, p.chosen))}
        >
          {mine === key && <span className="vk-spinner" aria-hidden="true" />} {t("settings:toolRegistryMap", "Map")}
        </button>
        <button
          type="button"
          className="vk-button"
          disabled={mine === `ignore:${key}`}
          onClick={() => void p.onRun(`ignore:${key}`, "cli_tool_registry_ignore", { rawTool: u.raw })}
        >
          {t("settings:toolRegistryIgnore", "Ignore")}
        </button>
      </li>
    );
  },
  (a, b) =>
    a.line.count === b.line.count &&
    a.line.raw === b.line.raw &&
    a.line.agent === b.line.agent &&
    a.chosen === b.chosen &&
    a.all === b.all &&
    a.options === b.options &&
    a.onRun === b.onRun &&
    (a.busy === b.busy || (!isMine(a.busy, a.lineKey) && !isMine(b.busy, b.lineKey))),
);

function isMine(busy: string | null, key: string): boolean {
  return busy === key || busy === `ignore:${key}`;
}

const MapOptions = memo(function MapOptions({ options }: { options: { group: string; tools: CanonicalTool[] }[] }) {
  return (
    <>
      {options.map((g) => (
        <optgroup key={g.group} label={g.group}>
          {g.tools.map((c) => (
            <option key={c.name} value={c.name}>
              {c.label} · {c.name}
            </option>
          ))}
        </optgroup>
      ))}
    </>
  );
});
