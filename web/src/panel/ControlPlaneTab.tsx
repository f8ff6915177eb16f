import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke, listen } from "../frame/bridge";
import {
  cacheKey,
  getOverview,
  getVpsStatus,
  isStale,
  listWorkspaces,
  ageText,
  loadCached,
  normalizeOverview,
  pairDevice,
  cpRequest,
  remainingText,
  retryAfterSeconds,
  retryingRequest,
  saveCached,
  vpsPower,
  type VpsStatusInfo,
  type WorkspaceItem,
  type WorkspaceOverview,
} from "./controlPlane";
import { cpQueue, randomId, replayHandlers, type CpMutation } from "./cpQueue";
import {
  createCredentialStore,
  loadCpSettings,
  migrateLegacyCpKey,
  saveCpSettings,
  type CredentialStore,
} from "../services/credentials";
import { launchPairingLink, parsePairingLink } from "./pairing";
import { ActivityCard, NotificationsCard, SummaryCard, TeamCard } from "./ControlPlaneCards";
import { vpsPillColour } from "./controlPlaneView";
import "./panel.css";
import { Card, UrlKeyFields } from "./Card";

const cut = (e: unknown) => (e instanceof Error ? e.message : String(e)).slice(0, 180);

export function ControlPlaneTab() {
  const { t } = useTranslation();
  const store = useRef<CredentialStore | null>(null);
  const [ready, setReady] = useState(false);
  const [mode, setMode] = useState<"keychain" | "memory">("keychain");
  const [url, setUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [workspaceId, setWorkspaceId] = useState("");
  const [instanceId, setInstanceId] = useState("");
  const [overview, setOverview] = useState<WorkspaceOverview | null>(null);
  const [cachedAt, setCachedAt] = useState("");
  const [status, setStatus] = useState<{ text: string; error?: boolean }>({ text: "" });
  const [queue, setQueue] = useState<CpMutation[]>([]);
  const [unread, setUnread] = useState(0);
  const [workspaces, setWorkspaces] = useState<WorkspaceItem[]>([]);
  // What the cards load from: the values as last saved or loaded, not each keystroke.
  const [committed, setCommitted] = useState({ url: "", apiKey: "", workspaceId: "" });
  // Read by the listeners, which live as long as the tab.
  const current = useRef({ url: "", apiKey: "" });
  current.current = { url, apiKey };

  const request = useCallback(() => retryingRequest(), []);
  const reloadQueue = () => setQueue(cpQueue().list());

  const syncQueue = useCallback(async () => {
    if (cpQueue().size() === 0) return;
    const { url: base, apiKey: key } = current.current;
    const summary = await cpQueue().replay(replayHandlers(retryingRequest(), base.replace(/\/+$/, ""), key));
    setQueue(cpQueue().list());
    if (summary.applied || summary.conflicts) {
      setStatus({
        text: t("settings:cpQueueSynced", { applied: summary.applied, conflicts: summary.conflicts }),
        error: summary.conflicts > 0,
      });
    }
  }, [t]);

  useEffect(() => {
    let live = true;
    (async () => {
      const s = await createCredentialStore();
      store.current = s;
      // The legacy row moves before any request could need the key.
      await migrateLegacyCpKey(s).catch(() => null);
      const loaded = await loadCpSettings(s).catch(() => null);
      if (!live) return;
      setMode(s.mode);
      if (loaded) {
        setUrl(loaded.cpUrl);
        setApiKey(loaded.cpApiKey);
        setWorkspaceId(loaded.cpWorkspaceId);
        setInstanceId(loaded.cpTenantInstanceId);
        setCommitted({ url: loaded.cpUrl, apiKey: loaded.cpApiKey, workspaceId: loaded.cpWorkspaceId });
        void reloadWorkspaces(loaded.cpUrl, loaded.cpApiKey);
      }
      setReady(true);
    })();
    reloadQueue();
    const online = () => void syncQueue();
    window.addEventListener("online", online);
    return () => {
      live = false;
      window.removeEventListener("online", online);
    };
  }, [syncQueue]);

  const reloadWorkspaces = async (u: string, k: string) => {
    const page = await listWorkspaces(
      retryingRequest(),
      u.trim().replace(/\/+$/, ""),
      k.trim(),
      undefined,
      undefined,
      undefined,
      50,
    );
    if (page) setWorkspaces(page.items);
  };

  const chooseWorkspace = (id: string) => {
    setWorkspaceId(id);
    setInstanceId("");
    setOverview(null);
    setCachedAt("");
    setStatus({ text: "" });
    void invoke("save_setting", { key: "cpWorkspaceId", value: id }).catch(() => {});
    setCommitted({ url, apiKey, workspaceId: id });
    if (id && url.trim()) void load(id);
  };

  const load = async (ws = workspaceId) => {
    const base = url.trim().replace(/\/+$/, "");
    const workspaceId = ws;
    if (!base || !workspaceId.trim()) {
      setStatus({ text: t("settings:cpFillUrlFirst"), error: true });
      return;
    }
    try {
      const o = await getOverview(request(), base, apiKey.trim(), workspaceId.trim());
      if (!o) {
        const cached = await loadCached("cpOverviewCache", normalizeOverview);
        if (cached) {
          setOverview(cached.data);
          setCachedAt(cached.observedAt);
          setStatus({ text: `${t("settings:cpCachedStale")}: ${cached.observedAt}` });
        } else {
          setOverview(null);
          setCachedAt("");
          setStatus({ text: t("settings:cpUnreachable"), error: true });
        }
        return;
      }
      setOverview(o);
      setCachedAt("");
      await saveCpSettings(store.current, { cpUrl: url, cpApiKey: apiKey, cpWorkspaceId: workspaceId });
      setCommitted({ url, apiKey, workspaceId });
      void reloadWorkspaces(url, apiKey);
      saveCached("cpOverviewCache", o);
      saveCached(cacheKey("cpOverviewCache", workspaceId), o);
      setStatus({ text: o.tenants.length ? "" : t("settings:cpNoTenants") });
    } catch (e) {
      const wait = retryAfterSeconds(e);
      setStatus({ text: wait ? t("settings:cpTooManyAttempts", { seconds: wait }) : cut(e), error: true });
    }
  };

  const tenantId = overview?.tenants.find((x) => x.instanceId === instanceId)?.tenantId ?? "";

  const chooseTenant = (id: string, endpoint: string) => {
    setInstanceId(id);
    void saveCpSettings(store.current, {
      cpUrl: url,
      cpApiKey: apiKey,
      cpTenantInstanceId: id,
      cpTenantEndpoint: endpoint,
    });
  };

  return (
    <div className="vk-settings-tab-body" data-testid="control-plane-tab">
      <Card
        title={
          <>
            {t("settings:cpConnection")}
            {unread > 0 && <span className="vk-badge">{t("settings:cpNotifUnread", { count: unread })}</span>}
          </>
        }
        testId="cp-connection"
      >
        {queue.length > 0 && <QueueLine queue={queue} onSync={() => void syncQueue()} onResolved={reloadQueue} />}
        {mode === "memory" && <div className="vk-warning">{t("settings:cpKeychainFallback")}</div>}
        <form
          className="vk-form-grid"
          onSubmit={(e) => {
            e.preventDefault();
            void load();
          }}
        >
          <UrlKeyFields
            urlName="cpUrl"
            keyName="cpApiKey"
            urlPlaceholder="https://cp.tarnix.example"
            url={url}
            apiKey={apiKey}
            onUrl={setUrl}
            onApiKey={setApiKey}
          />
          <div className="vk-field">
            <span>{t("settings:cpWorkspacePick")}</span>
            <div className="vk-button-row">
              <select
                className="vk-input"
                name="cpWorkspacePick"
                aria-label={t("settings:cpWorkspacePick")}
                value={workspaces.some((w) => w.id === workspaceId) ? workspaceId : ""}
                onChange={(e) => chooseWorkspace(e.target.value)}
              >
                <option value="">{t("settings:cpWorkspacePickNone")}</option>
                {workspaces.map((w) => (
                  <option key={w.id} value={w.id}>
                    {w.name || w.id}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="vk-icon-button"
                aria-label={t("settings:cpRefresh")}
                onClick={() => void reloadWorkspaces(url, apiKey)}
              >
                ↻
              </button>
            </div>
          </div>
          <label className="vk-field">
            <span>{t("settings:cpWorkspace")}</span>
            <input
              className="vk-input"
              name="cpWorkspaceId"
              placeholder="ws-001"
              value={workspaceId}
              onChange={(e) => setWorkspaceId(e.target.value)}
            />
          </label>
          <div className="vk-button-row">
            <button
              type="button"
              className="vk-button"
              disabled={!ready}
              onClick={() => {
                void saveCpSettings(store.current, { cpUrl: url, cpApiKey: apiKey });
                setCommitted({ url, apiKey, workspaceId: committed.workspaceId });
              }}
            >
              {t("common:save")}
            </button>
            <button type="submit" className="vk-button vk-button-primary" disabled={!ready}>
              {t("settings:cpLoad")}
            </button>
          </div>
        </form>
        {cachedAt && (
          <div className="vk-status-line" data-testid="cp-stale">
            {t("settings:cpCachedStale")}: {cachedAt}
          </div>
        )}
        <div
          className={status.error ? "vk-status-line vk-error-text" : "vk-status-line"}
          role="status"
          data-testid="cp-status"
        >
          {status.text}
        </div>
      </Card>
      {overview && overview.tenants.length > 0 && (
        <TenantsCard tenants={overview.tenants} instanceId={instanceId} onChoose={chooseTenant} />
      )}
      {committed.workspaceId && (
        <>
          <NotificationsCard {...committed} onUnread={setUnread} />
          <SummaryCard {...committed} />
        </>
      )}
      {instanceId && (
        <VpsCard url={committed.url} apiKey={committed.apiKey} instanceId={instanceId} onQueued={reloadQueue} />
      )}
      {tenantId && <TeamCard {...committed} tenantId={tenantId} onQueued={reloadQueue} />}
      {committed.workspaceId && <ActivityCard {...committed} />}
      {ready && (
        <PairingCard
          url={url}
          onPaired={async (key) => {
            setApiKey(key);
            await saveCpSettings(store.current, { cpUrl: url, cpApiKey: key });
          }}
        />
      )}
    </div>
  );
}

// The changes made offline that wait for the control plane, and those it refused as conflicts.
function QueueLine({ queue, onSync, onResolved }: { queue: CpMutation[]; onSync(): void; onResolved(): void }) {
  const { t } = useTranslation();
  return (
    <div className="vk-status-line" data-testid="cp-queue">
      {t("settings:cpQueuePending", { count: queue.length })}{" "}
      <button type="button" className="vk-button" onClick={onSync}>
        {t("settings:cpQueueSync")}
      </button>
      {queue
        .filter((i) => i.conflict)
        .map((i) => (
          <div key={i.id}>
            {t("settings:cpQueueConflict", { kind: i.kind })}{" "}
            <button
              type="button"
              className="vk-button"
              onClick={() => (cpQueue().resolveConflict(i.id, "apply"), onResolved())}
            >
              {t("settings:cpQueueApply")}
            </button>
            <button
              type="button"
              className="vk-button"
              onClick={() => (cpQueue().resolveConflict(i.id, "discard"), onResolved())}
            >
              {t("settings:cpQueueDiscard")}
            </button>
          </div>
        ))}
    </div>
  );
}

// The workspace's tenants, one chosen as the one the VPS and team cards act on.
function TenantsCard({
  tenants,
  instanceId,
  onChoose,
}: {
  tenants: WorkspaceOverview["tenants"];
  instanceId: string;
  onChoose(id: string, endpoint: string): void;
}) {
  const { t } = useTranslation();
  return (
    <Card title={t("settings:cpTenants")} testId="cp-tenants">
      {tenants.map((tenant) => (
        <label className="vk-setting-row" key={tenant.instanceId}>
          <input
            type="radio"
            name="cpTenant"
            checked={tenant.instanceId === instanceId}
            onChange={() => onChoose(tenant.instanceId, tenant.endpoint)}
          />
          <span className="vk-setting-label">
            {tenant.instanceId}
            {tenant.lastSyncAt && isStale(tenant.lastSyncAt) && (
              <span className="vk-badge">{t("settings:cpTenantStale")}</span>
            )}
            <span className="vk-setting-description">
              {tenant.endpoint || t("settings:cpNoEndpoint")} · {tenant.linkStatus} ·{" "}
              {tenant.available ? "live" : t("settings:cpOffline")}
              {tenant.lastSyncAt ? ` · ${t("settings:cpTenantLastSync", { since: ageText(tenant.lastSyncAt) })}` : ""}
            </span>
          </span>
        </label>
      ))}
    </Card>
  );
}

function VpsCard({
  url,
  apiKey,
  instanceId,
  onQueued,
}: {
  url: string;
  apiKey: string;
  instanceId: string;
  onQueued(): void;
}) {
  const { t } = useTranslation();
  const [vps, setVps] = useState<VpsStatusInfo | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [confirm, setConfirm] = useState<{ action: string; key: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState("");
  const base = url.trim().replace(/\/+$/, "");

  const reload = useCallback(async () => {
    setVps(await getVpsStatus(retryingRequest(), base, apiKey.trim(), instanceId));
    setLoaded(true);
  }, [base, apiKey, instanceId]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const run = async () => {
    if (!confirm) return;
    const { action, key } = confirm;
    setConfirm(null);
    setBusy(true);
    try {
      const r = await vpsPower(retryingRequest(), base, apiKey.trim(), instanceId, action, key);
      if (!r) {
        // The attempts may have reached the server: the queued item is the same change, under their key.
        cpQueue().enqueue("vps.power", { instanceId, action }, key);
        onQueued();
        setLine(t("settings:cpQueuedOffline"));
      } else {
        setLine(`${r.action}: ${r.status ?? ""}`);
        void reload();
      }
    } catch (e) {
      setLine(cut(e));
    }
    setBusy(false);
  };

  return (
    <Card title={t("settings:vpsTitle")} testId="cp-vps" id="cp-section-vps">
      {loaded && !vps && <div className="vk-status-line">{t("settings:vpsNoVps")}</div>}
      {vps && (
        <div className="vk-setting-row">
          <span className="vk-pill" style={{ color: vpsPillColour(vps.status) }} data-testid="vps-status">
            {vps.status}
          </span>
          <span>{vps.live ? t("settings:vpsLive") : `${t("settings:cpCachedStale")} ${vps.observedAt}`}</span>
        </div>
      )}
      <div className="vk-button-row">
        {(["Start", "Stop", "Reboot"] as const).map((action) => (
          <button
            type="button"
            className="vk-button"
            key={action}
            disabled={!vps || busy}
            onClick={() => setConfirm({ action, key: randomId() })}
          >
            {t(`settings:vps${action}`)}
          </button>
        ))}
      </div>
      {confirm && (
        <div className="vk-confirm" role="alertdialog" data-testid="vps-confirm">
          {t("settings:vpsConfirm")}: <b>{confirm.action}</b>?{" "}
          <button type="button" className="vk-button vk-button-primary" autoFocus onClick={() => void run()}>
            {t("settings:cpConfirm")}
          </button>
          <button type="button" className="vk-button" onClick={() => setConfirm(null)}>
            {t("settings:cpCancel")}
          </button>
        </div>
      )}
      <div className="vk-status-line" role="status" data-testid="vps-line">
        {line}
      </div>
    </Card>
  );
}

// A link from outside only fills the field and asks: any web page can open a "tarnix:" link,
// and an exchange at once would let it re-home this device.
function PairingCard({ url, onPaired }: { url: string; onPaired(key: string): Promise<void> }) {
  const { t } = useTranslation();
  const [code, setCode] = useState("");
  const [name, setName] = useState("");
  const [ask, setAsk] = useState<string | null>(null);
  const [line, setLine] = useState<{ text: string; error?: boolean }>({ text: "" });
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    const handle = (text: string) => {
      const r = parsePairingLink(text);
      if (!live) return;
      if (!r.ok) {
        setAsk(null);
        setLine({ text: t("settings:cpDeepLinkInvalid", { reason: r.reason }), error: true });
        return;
      }
      setCode(r.code);
      setAsk(r.code);
      setLine({ text: "" });
    };
    invoke<unknown>("deep_link_urls", {}).then(
      (urls) => {
        const link = launchPairingLink(urls);
        if (link) handle(link);
      },
      () => {},
    );
    let unlisten: (() => void) | null = null;
    listen<string>("tarnix://pair", (e) => typeof e.payload === "string" && handle(e.payload)).then(
      (u) => (live ? (unlisten = u) : u()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [t]);

  const exchange = async (given?: string) => {
    const c = (given ?? code).trim();
    const base = url.trim().replace(/\/+$/, "");
    if (!c || !name.trim() || !base) {
      setLine({ text: t("settings:cpPairFillFirst"), error: true });
      return;
    }
    setBusy(true);
    try {
      const r = await pairDevice(cpRequest, base, c, name.trim());
      if (!r) setLine({ text: t("settings:cpUnreachable"), error: true });
      else {
        await onPaired(r.cpApiKey);
        setLine({
          text:
            t("settings:cpPaired") +
            (r.expiresAt ? ` (${t("settings:cpValidUntil")}: ${remainingText(r.expiresAt)})` : ""),
        });
      }
    } catch (e) {
      const wait = retryAfterSeconds(e);
      setLine({ text: wait ? t("settings:cpTooManyAttempts", { seconds: wait }) : cut(e), error: true });
    }
    setBusy(false);
  };

  return (
    <Card title={t("settings:cpPairingTitle")} testId="cp-pairing">
      <div className="vk-setting-description">{t("settings:cpPairingHint")}</div>
      <form
        className="vk-form-grid"
        onSubmit={(e) => {
          e.preventDefault();
          void exchange();
        }}
      >
        <label className="vk-field">
          <span>{t("settings:cpPairCode")}</span>
          <input
            className="vk-input"
            name="cpPairCode"
            placeholder="XXXX-XXXX-XXXX"
            value={code}
            onChange={(e) => (setCode(e.target.value), setAsk(null))}
          />
        </label>
        <label className="vk-field">
          <span>{t("settings:cpDeviceName")}</span>
          <input
            className="vk-input"
            name="cpDeviceName"
            placeholder="my-desktop"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        {ask && (
          <div className="vk-confirm" role="alertdialog" data-testid="cp-pair-ask">
            {t("settings:cpDeepLinkAsk", { url: url.trim() || "—" })}{" "}
            <button
              type="button"
              className="vk-button vk-button-primary"
              disabled={busy}
              onClick={() => (setAsk(null), void exchange(ask))}
            >
              {t("settings:cpConfirm")}
            </button>
            <button type="button" className="vk-button" onClick={() => setAsk(null)}>
              {t("settings:cpCancel")}
            </button>
          </div>
        )}
        <button type="submit" className="vk-button" disabled={busy}>
          {t("settings:cpExchange")}
        </button>
      </form>
      <div
        className={line.error ? "vk-status-line vk-error-text" : "vk-status-line"}
        role="status"
        data-testid="cp-pair-line"
      >
        {line.text}
      </div>
    </Card>
  );
}
