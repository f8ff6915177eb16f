// The marketplace (content view "marketplace"): skills, MCP servers and plugins for one agent
// CLI, their details, and the installs and actions agent tooling carries out.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { openUrl } from "../../frame/platform";
import { agentDisplayName } from "../../services/agentCatalog";
import { safeLinkUrl } from "../../ui/markdown";
import { choosableAgents, useChatSelection } from "../chat/selection";
import { AgentIcon } from "../shell/AgentIcon";
import {
  type CliCapabilities,
  cliNote,
  type EntryAction,
  entriesOf,
  entryActions,
  fallbackTab,
  startingAgent,
  isHomeMarket,
  KIND_BADGE,
  latestOnly,
  MARKET_AGENTS,
  type MarketplaceEntry,
  type MarketTab,
  NO_CAPABILITIES,
  readCapabilities,
  TABS,
  tabCounts,
  tabSupported,
} from "./marketplaceModel";
import "./marketplace.css";

export const ROW_PAGE = 100;

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err ?? ""));

const TAB_KEYS: Record<MarketTab, string> = {
  all: "marketplace:tabAll",
  skill: "marketplace:tabSkills",
  mcp: "marketplace:tabMcp",
  plugin: "marketplace:tabPlugins",
};
const ACTION_KEYS: Record<EntryAction, string> = {
  install: "marketplace:install",
  enable: "marketplace:enable",
  disable: "marketplace:disable",
  update: "marketplace:update",
  uninstall: "marketplace:uninstall",
};

// The repository address opens outside only when it is a web address; any other is text.
function RepoLink({ url }: { url: string }) {
  const safe = safeLinkUrl(url);
  if (!safe) return <span className="vk-mk-repo">{url}</span>;
  return (
    <a
      className="vk-mk-repo"
      href={safe}
      onClick={(e) => {
        e.preventDefault();
        openUrl(safe).catch(() => {});
      }}
    >
      {url}
    </a>
  );
}

export function MarketplaceView() {
  const { t } = useTranslation();
  const [agent, setAgent] = useState(() => {
    const chat = useChatSelection.getState();
    return startingAgent(chat.agent, choosableAgents(chat.chatVisibility));
  });
  const [caps, setCaps] = useState<CliCapabilities | null>(null);
  const [tab, setTab] = useState<MarketTab>("all");
  const [query, setQuery] = useState("");
  const [entries, setEntries] = useState<MarketplaceEntry[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [toast, setToast] = useState<{ message: string; ok: boolean } | null>(null);
  // Rows drawn of the list: a page at first, more as the end scrolls into view, so a keystroke
  // over a catalogue of thousands redraws a screenful rather than all of it.
  const [shownRows, setShownRows] = useState(ROW_PAGE);
  const listEnd = useRef<HTMLLIElement | null>(null);
  const capsRead = useMemo(latestOnly, []);
  const listRead = useMemo(latestOnly, []);
  const name = agentDisplayName(agent);

  useEffect(() => {
    setCaps(null);
    const ticket = capsRead.take();
    invoke<CliCapabilities>("cli_capabilities", { agent })
      .then((c) => readCapabilities(c))
      .catch(() => NO_CAPABILITIES)
      .then((c) => {
        if (!capsRead.isCurrent(ticket)) return;
        setCaps(c);
        setTab((current) => fallbackTab(current, c));
      });
  }, [agent, capsRead]);

  const load = useCallback(() => {
    const ticket = listRead.take();
    setLoading(true);
    invoke<unknown>("marketplace_list", { agent, kind: tab, query })
      .then((answer) => entriesOf(answer))
      .catch(() => [] as MarketplaceEntry[])
      .then((list) => {
        if (!listRead.isCurrent(ticket)) return;
        setEntries(list);
        setSelectedId(null);
        setShownRows(ROW_PAGE);
        setLoading(false);
      });
  }, [agent, tab, query, listRead]);
  useEffect(load, [load]);

  useEffect(() => {
    const end = listEnd.current;
    if (!end || typeof IntersectionObserver === "undefined") return;
    const seen = new IntersectionObserver((items) => {
      if (items.some((i) => i.isIntersecting)) setShownRows((n) => n + ROW_PAGE);
    });
    seen.observe(end);
    return () => seen.disconnect();
  }, [entries, shownRows]);

  const counts = tabCounts(entries);
  const note = cliNote(caps);
  const selected = entries.find((e) => e.id === selectedId) ?? null;

  const act = async (e: MarketplaceEntry, action: EntryAction) => {
    setBusyId(e.id);
    try {
      if (action === "install") {
        const msg = await invoke<string>("marketplace_install", { agent, entryId: e.id });
        setToast({ message: (typeof msg === "string" && msg) || t("marketplace:installed"), ok: true });
      } else {
        const msg = await invoke<string>("marketplace_action", { agent, action, id: e.id });
        setToast({ message: (typeof msg === "string" && msg) || t("marketplace:done"), ok: true });
        load();
      }
    } catch (err) {
      setToast({ message: errorText(err), ok: false });
    } finally {
      setBusyId(null);
    }
  };

  return (
    <div className="vk-mk" data-testid="agent-marketplace">
      <div className="vk-mk-agents" role="tablist" aria-label={t("marketplace:agents")}>
        {MARKET_AGENTS.map((a) => (
          <button
            key={a}
            type="button"
            role="tab"
            aria-selected={a === agent}
            data-agent={a}
            className={`vk-mk-agent${a === agent ? " vk-mk-on" : ""}`}
            onClick={() => setAgent(a)}
          >
            <AgentIcon agent={a} size={14} />
            <span>{agentDisplayName(a)}</span>
          </button>
        ))}
      </div>
      <div className="vk-mk-bar">
        <div className="vk-mk-tabs" role="tablist" aria-label={t("marketplace:kinds")}>
          {TABS.map(({ id }) => {
            const supported = tabSupported(id, caps);
            const disabled = id !== "all" && !supported;
            const count = id === "all" ? 0 : counts[id];
            return (
              <button
                key={id}
                type="button"
                role="tab"
                data-tab={id}
                aria-selected={tab === id}
                disabled={disabled}
                title={disabled ? t("marketplace:notSupported", { agent: name, tab: t(TAB_KEYS[id]) }) : undefined}
                className={`vk-mk-tab${tab === id ? " vk-mk-on" : ""}`}
                onClick={() => setTab(id)}
              >
                {t(TAB_KEYS[id])}
                {count > 0 && <span className="vk-mk-count">{count}</span>}
                {id !== "all" && supported && <span className="vk-mk-dot" aria-hidden="true" />}
              </button>
            );
          })}
        </div>
        <input
          type="search"
          className="vk-input vk-mk-search"
          placeholder={t("marketplace:search")}
          aria-label={t("marketplace:search")}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
      </div>
      {note === "checking" && (
        <div className="vk-mk-note vk-mk-checking" role="status" data-testid="mk-cli-note">
          <span className="vk-spinner" aria-hidden="true" />
          {t("marketplace:cliChecking", { agent: name })}
        </div>
      )}
      {note === "missing" && (
        <div className="vk-mk-note" role="note" data-testid="mk-cli-note">
          {t("marketplace:cliMissing", { agent: name })}
        </div>
      )}
      <div className="vk-mk-main">
        <ul className="vk-mk-list" aria-busy={loading} data-testid="mk-list">
          {loading && (
            <li className="vk-mk-loading">
              <span className="vk-spinner" role="status" aria-label={t("marketplace:loading")} />
            </li>
          )}
          {!loading && entries.length === 0 && (
            <li className="vk-empty-state">
              {isHomeMarket(agent) ? t("marketplace:noResults") : t("marketplace:noCatalog", { agent: name })}
            </li>
          )}
          {/* The rows of the last answer stay while the next is read: typing does not blank the list. */}
          {entries.slice(0, shownRows).map((e) => (
            <li key={e.id}>
              <button
                type="button"
                className={`vk-mk-row${e.id === selectedId ? " vk-mk-on" : ""}`}
                aria-pressed={e.id === selectedId}
                data-testid="mk-row"
                data-id={e.id}
                onClick={() => setSelectedId(e.id)}
              >
                <AgentIcon agent={agent} size={14} />
                <span className="vk-mk-name">{e.name}</span>
                <span className="vk-mk-badge">{KIND_BADGE[e.kind] ?? e.kind}</span>
                {e.verified && (
                  <span className="vk-mk-verified" title={t("marketplace:verified")}>
                    ✓
                  </span>
                )}
                <span className="vk-mk-tagline">{e.tagline}</span>
              </button>
            </li>
          ))}
          {entries.length > shownRows && <li ref={listEnd} className="vk-mk-more" aria-hidden="true" />}
        </ul>
        <div className="vk-mk-detail" data-testid="mk-detail">
          {!selected ? (
            <div className="vk-empty-state">{t("marketplace:selectHint")}</div>
          ) : (
            <>
              <h2>
                {selected.name}
                {selected.verified && <span className="vk-mk-verified"> {t("marketplace:verified")}</span>}
              </h2>
              <div className="vk-mk-kind">{KIND_BADGE[selected.kind] ?? selected.kind}</div>
              {selected.tagline && <p>{selected.tagline}</p>}
              <div className="vk-mk-actions">
                {entryActions(agent, selected).map((a) => (
                  <button
                    key={a}
                    type="button"
                    className={`vk-button${a === "install" ? " primary" : ""}`}
                    data-action={a}
                    disabled={busyId === selected.id}
                    onClick={() => void act(selected, a)}
                  >
                    {a === "install" && busyId === selected.id && <span className="vk-spinner" aria-hidden="true" />}
                    {t(ACTION_KEYS[a])}
                  </button>
                ))}
              </div>
              <dl className="vk-mk-facts">
                <dt>{t("marketplace:author")}</dt>
                <dd>{selected.author || "—"}</dd>
                <dt>{t("marketplace:type")}</dt>
                <dd>{selected.kind}</dd>
              </dl>
              {selected.description && (
                <>
                  <h3>{t("marketplace:about")}</h3>
                  <p className="vk-mk-description">{selected.description}</p>
                </>
              )}
              {selected.tags && selected.tags.length > 0 && (
                <div className="vk-mk-tags">
                  {selected.tags.map((tag) => (
                    <span key={tag} className="vk-mk-tag">
                      {tag}
                    </span>
                  ))}
                </div>
              )}
              {selected.repo && <RepoLink url={selected.repo} />}
            </>
          )}
        </div>
      </div>
      {toast && (
        <div
          className={`vk-mk-toast ${toast.ok ? "vk-mk-toast-ok" : "vk-mk-toast-error"}`}
          role={toast.ok ? "status" : "alert"}
          data-testid="mk-toast"
        >
          <span className="vk-mk-toast-text">{toast.message}</span>
          <button
            type="button"
            className="vk-icon-button"
            aria-label={t("marketplace:close")}
            onClick={() => setToast(null)}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
