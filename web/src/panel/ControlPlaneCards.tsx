// The Control Plane tab's cards below the tenants: notifications, workspace summary, team and
// activity. Each loads when shown and when its ids change, and falls back on its cached answer.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  cacheKey,
  createPairCode,
  getActivity,
  getOverview,
  getSeats,
  getTeam,
  getVpsStatus,
  grantMember,
  loadCached,
  normalizeActivity,
  normalizeOverview,
  normalizeSeats,
  normalizeTeam,
  remainingText,
  resendInvite,
  retryingRequest,
  revokeMember,
  saveCached,
  type ActivityEvent,
  type InviteResult,
  type SeatUsage,
  type TeamMember,
} from "./controlPlane";
import { cpQueue } from "./cpQueue";
import {
  actionFamily,
  actionLabelKey,
  appendEvents,
  FAMILY_COLOUR,
  familyList,
  inviteOutcome,
  memberStatus,
  nextActivityPage,
  NOTIFICATION_ACTIONS,
  notificationId,
  NotificationReadStore,
  sortMembers,
  STATUS_COLOUR,
  summaryHealth,
  type SectionStatus,
} from "./controlPlaneView";
import { Card } from "./Card";

export interface CardProps {
  url: string;
  apiKey: string;
  workspaceId: string;
}

const base = (url: string) => url.trim().replace(/\/+$/, "");
const cut = (e: unknown) => (e instanceof Error ? e.message : String(e)).slice(0, 180);

function storage() {
  try {
    return typeof localStorage !== "undefined" ? localStorage : null;
  } catch {
    return null;
  }
}

export function NotificationsCard({ url, apiKey, workspaceId, onUnread }: CardProps & { onUnread(n: number): void }) {
  const { t } = useTranslation();
  const reads = useMemo(() => new NotificationReadStore(storage()), []);
  const [events, setEvents] = useState<ActivityEvent[] | null>(null);
  const [line, setLine] = useState("");
  const [family, setFamily] = useState("");
  const [, bump] = useState(0);

  const load = useCallback(async () => {
    try {
      const page = await getActivity(retryingRequest(), base(url), apiKey.trim(), workspaceId, undefined, 1, 40);
      if (!page) {
        setLine(t("settings:cpUnreachable"));
        setEvents([]);
        return;
      }
      setLine("");
      setEvents(page.items.filter((e) => NOTIFICATION_ACTIONS.includes(e.action)));
    } catch (e) {
      setLine(cut(e));
    }
  }, [url, apiKey, workspaceId, t]);
  useEffect(() => {
    void load();
  }, [load]);

  const list = (events ?? []).filter((e) => !family || actionFamily(e.action) === family);
  const unread = (events ?? []).filter((e) => !reads.isRead(notificationId(e)));
  useEffect(() => onUnread(unread.length), [unread.length, onUnread]);

  return (
    <Card title={t("settings:cpNotifTitle")} testId="cp-notifications" onRefresh={() => void load()}>
      <div className="vk-button-row">
        <select
          className="vk-input"
          aria-label={t("settings:cpNotifTitle")}
          value={family}
          onChange={(e) => setFamily(e.target.value)}
        >
          <option value="">{t("settings:cpNotifFilterAll")}</option>
          {[...new Set((events ?? []).map((e) => actionFamily(e.action)))].map((f) => (
            <option key={f} value={f}>
              {t(`settings:actFamily_${f}`, { defaultValue: f })}
            </option>
          ))}
        </select>
        <button
          type="button"
          className="vk-button"
          disabled={unread.length === 0}
          onClick={() => (reads.markAllRead((events ?? []).map(notificationId)), bump((n) => n + 1))}
        >
          {t("settings:cpNotifMarkAll")}
        </button>
      </div>
      {line && <div className="vk-status-line">{line}</div>}
      {events && list.length === 0 && <div className="vk-setting-description">{t("settings:cpNotifEmpty")}</div>}
      {list.map((e) => {
        const id = notificationId(e);
        const read = reads.isRead(id);
        return (
          <button
            type="button"
            className="vk-ra-device vk-cp-row"
            key={id}
            onClick={() => (reads.markRead(id), bump((n) => n + 1))}
          >
            <span style={{ color: read ? undefined : "#e5c07b" }} aria-hidden="true">
              ◔
            </span>{" "}
            <span style={{ fontWeight: read ? 400 : 700 }}>
              {t(actionLabelKey(e.action), { defaultValue: e.action })}
            </span>
            <span className="vk-setting-description">
              {e.at} · {e.subject}
              {e.detail ? ` · ${e.detail}` : ""}
            </span>
          </button>
        );
      })}
    </Card>
  );
}

export function SummaryCard({ url, apiKey, workspaceId }: CardProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<{
    name: string;
    tenants: SectionStatus;
    vps: SectionStatus;
    activity: SectionStatus;
    chips: { id: string; status: string; live: boolean; known: boolean }[];
    events: ActivityEvent[];
    staleAt: string;
  } | null>(null);

  const load = useCallback(async () => {
    if (!base(url) || !workspaceId) return;
    const request = retryingRequest();
    let staleAt = "";
    let overview = await getOverview(request, base(url), apiKey.trim(), workspaceId);
    let tenants: SectionStatus = "ok";
    if (overview) saveCached(cacheKey("cpOverviewCache", workspaceId), overview);
    else {
      const cached = await loadCached(cacheKey("cpOverviewCache", workspaceId), normalizeOverview);
      overview = cached?.data ?? null;
      staleAt = cached?.observedAt ?? "";
      tenants = cached ? "stale" : "error";
    }
    if (overview && overview.tenants.length === 0) tenants = "empty";
    const [page, statuses] = await Promise.all([
      getActivity(request, base(url), apiKey.trim(), workspaceId, undefined, 1, 5),
      Promise.all((overview?.tenants ?? []).map((x) => getVpsStatus(request, base(url), apiKey.trim(), x.instanceId))),
    ]);
    let events: ActivityEvent[] = [];
    let activity: SectionStatus = "ok";
    if (page) {
      events = page.items;
      saveCached(cacheKey("cpActivityCache", workspaceId), { items: page.items, total: page.total });
    } else {
      const cached = await loadCached(cacheKey("cpActivityCache", workspaceId), normalizeActivity);
      events = cached?.data.items ?? [];
      activity = cached ? "stale" : "error";
      staleAt ||= cached?.observedAt ?? "";
    }
    if (activity === "ok" && events.length === 0) activity = "empty";
    const chips = (overview?.tenants ?? []).map((x, i) => ({
      id: x.instanceId,
      status: statuses[i]?.status ?? "",
      live: statuses[i]?.live === true,
      known: !!statuses[i],
    }));
    const vps: SectionStatus = !overview ? "error" : chips.every((c) => !c.known) ? "empty" : "ok";
    setState({
      name: overview?.workspaceName ?? "",
      tenants,
      vps,
      activity,
      chips,
      events: events.slice(0, 5),
      staleAt,
    });
  }, [url, apiKey, workspaceId]);
  useEffect(() => {
    void load();
  }, [load]);

  const health = state ? summaryHealth([state.tenants, state.vps, state.activity]) : "unknown";
  const healthKey = {
    ok: "ovwHealthOk",
    warn: "ovwHealthWarn",
    danger: "ovwHealthDanger",
    unknown: "ovwHealthUnknown",
  }[health];
  const note = (s: SectionStatus) =>
    s === "ok" ? null : (
      <span className="vk-setting-description">
        {" "}
        {s === "stale"
          ? t("settings:ovwStale", { time: state?.staleAt })
          : s === "empty"
            ? t("settings:ovwNoData")
            : t("settings:ovwUnavailable")}
      </span>
    );
  const jump = (id: string) =>
    document.getElementById(`cp-section-${id}`)?.scrollIntoView({ behavior: "smooth", block: "start" });

  return (
    <Card
      title={
        <>
          {t("settings:ovwTitle")}
          {state?.name ? ` · ${state.name}` : ""}{" "}
          <span className="vk-badge" data-health={health}>
            {t(`settings:${healthKey}`)}
          </span>
        </>
      }
      testId="cp-summary"
      onRefresh={() => void load()}
    >
      {!state && <div className="vk-setting-description">{t("settings:ovwUnavailable")}</div>}
      {state && (
        <>
          <div>
            <button type="button" className="vk-link-button" onClick={() => jump("vps")}>
              {t("settings:vpsTitle")}
            </button>
            {note(state.vps)}
            <div className="vk-button-row">
              {state.chips.length === 0 && <span className="vk-setting-description">{t("settings:ovwNoData")}</span>}
              {state.chips.map((c) => (
                <span
                  key={c.id}
                  className="vk-badge"
                  style={{ color: !c.known ? undefined : c.live ? "#a6e3a1" : "#e5c07b" }}
                >
                  {c.id}: {c.known ? c.status : t("settings:ovwUnknown")}
                </span>
              ))}
            </div>
          </div>
          <div>
            <button type="button" className="vk-link-button" onClick={() => jump("activity")}>
              {t("settings:activityTitle")}
            </button>
            {note(state.activity)}
            {state.events.length === 0 && (
              <div className="vk-setting-description">{t("settings:activityNoEvents")}</div>
            )}
            {state.events.map((e) => (
              <div key={notificationId(e)} className="vk-setting-description">
                {new Date(e.at).toLocaleString()} · {t(actionLabelKey(e.action), { defaultValue: e.action })} ·{" "}
                {actionFamily(e.action)}
              </div>
            ))}
          </div>
        </>
      )}
    </Card>
  );
}

export function TeamCard({
  url,
  apiKey,
  workspaceId,
  tenantId,
  onQueued,
}: CardProps & { tenantId: string; onQueued(): void }) {
  const { t } = useTranslation();
  const [members, setMembers] = useState<TeamMember[]>([]);
  const [seats, setSeats] = useState<SeatUsage | null>(null);
  const [cachedAt, setCachedAt] = useState("");
  const [line, setLine] = useState<{ text: string; tone?: "ok" | "warn" | "error" }>({ text: "" });
  const [inviting, setInviting] = useState(false);
  const [form, setForm] = useState<InviteDraft>({ issuer: "", subject: "", email: "", role: "Member", byEmail: true });
  const [code, setCode] = useState<{ code: string; expiresAt?: string } | null>(null);
  const [confirm, setConfirm] = useState<TeamMember | null>(null);
  const [busy, setBusy] = useState("");
  const key = cacheKey("cpTeamCache", workspaceId, tenantId);

  const load = useCallback(async () => {
    const request = retryingRequest();
    const [team, s] = await Promise.all([
      getTeam(request, base(url), apiKey.trim(), tenantId),
      getSeats(request, base(url), apiKey.trim(), tenantId),
    ]);
    if (team) {
      setMembers(team);
      setSeats(s);
      setCachedAt("");
      saveCached(key, { members: team, seats: s });
      return;
    }
    const cached = await loadCached(key, (raw) => {
      const r = raw as { members?: unknown; seats?: unknown } | null;
      const m = normalizeTeam(r?.members ?? null);
      return m ? { members: m, seats: normalizeSeats(r?.seats) } : null;
    });
    if (cached) {
      setMembers(cached.data.members);
      setSeats(cached.data.seats);
      setCachedAt(cached.observedAt);
    } else {
      setMembers([]);
      setSeats(null);
      setLine({ text: t("settings:cpUnreachable"), tone: "error" });
    }
  }, [url, apiKey, tenantId, key, t]);
  useEffect(() => {
    void load();
  }, [load]);

  const outcome = (invite: InviteResult | undefined) => {
    const o = inviteOutcome(invite);
    if (o.key === "teamInviteNotSent")
      return { text: t("settings:teamInviteNotSent", { reason: o.reason }), tone: o.tone };
    return { text: t(`settings:${o.key}`), tone: o.tone };
  };

  const invite = async () => {
    if (!form.issuer.trim() || !form.subject.trim()) {
      setLine({ text: t("settings:teamInviteFillFirst"), tone: "error" });
      return;
    }
    setBusy("invite");
    const args = {
      tenantId,
      issuer: form.issuer.trim(),
      subject: form.subject.trim(),
      email: form.email.trim() || undefined,
      role: form.role,
    };
    const r = await grantMember(retryingRequest(), base(url), apiKey.trim(), {
      ...args,
      sendInvite: form.byEmail && !!args.email,
    });
    if (!r) {
      cpQueue().enqueue("member.grant", { ...args });
      onQueued();
      setLine({ text: t("settings:cpQueuedOffline"), tone: "warn" });
    } else if (!r.ok) setLine({ text: r.error || t("settings:teamInviteRejected"), tone: "error" });
    else {
      setLine({
        text: `${t("settings:teamInvitePending", { status: r.status })} ${outcome(r.invite).text}`,
        tone: outcome(r.invite).tone,
      });
      setForm({ ...form, subject: "", email: "" });
      setInviting(false);
      if (r.invite?.code) setCode({ code: r.invite.code, expiresAt: r.invite.expiresAt });
      else if (workspaceId) {
        try {
          const c = await createPairCode(retryingRequest(), base(url), apiKey.trim(), workspaceId, 30);
          if (c) setCode(c);
        } catch (e) {
          setLine({ text: cut(e), tone: "error" });
        }
      }
      void load();
    }
    setBusy("");
  };

  const resend = async (m: TeamMember) => {
    setBusy(`resend:${m.subject}`);
    const r = await resendInvite(retryingRequest(), base(url), apiKey.trim(), {
      tenantId,
      issuer: m.issuer,
      subject: m.subject,
      email: m.email,
    });
    if (!r) setLine({ text: t("settings:cpUnreachable"), tone: "error" });
    else {
      if (r.code) setCode({ code: r.code, expiresAt: r.expiresAt });
      setLine(
        r.sent ? { text: t("settings:teamInviteResendSent", { email: m.email || m.subject }), tone: "ok" } : outcome(r),
      );
      void load();
    }
    setBusy("");
  };

  const revoke = async (m: TeamMember) => {
    setConfirm(null);
    setBusy(`revoke:${m.subject}`);
    const r = await revokeMember(retryingRequest(), base(url), apiKey.trim(), {
      tenantId,
      issuer: m.issuer,
      subject: m.subject,
    });
    if (!r) {
      cpQueue().enqueue("member.revoke", { tenantId, issuer: m.issuer, subject: m.subject });
      onQueued();
      setLine({ text: t("settings:cpQueuedOffline"), tone: "warn" });
    } else if (r.ok) {
      setLine({ text: t("settings:teamRevoked"), tone: "ok" });
      void load();
    } else setLine({ text: r.error || t("settings:teamRevokeFailed"), tone: "error" });
    setBusy("");
  };

  const roleLabel = (role: string) =>
    ["Member", "Manager", "Owner"].includes(role) ? t(`settings:teamRole${role}`) : role;
  const statusLabel = {
    active: "teamStatusActive",
    pending: "teamStatusPending",
    revoked: "teamStatusRevoked",
    unknown: "teamStatusUnknown",
  } as const;

  return (
    <Card title={t("settings:teamTitle")} testId="cp-team" id="cp-section-team" onRefresh={() => void load()}>
      <div className="vk-setting-description" data-testid="cp-seats">
        {seats
          ? [
              t("settings:teamSeats", { used: seats.usedSeats, max: seats.seatsMax }),
              `${t("settings:teamSeatActive")} ${seats.activeSeats}`,
              `${t("settings:teamSeatPending")} ${seats.pendingSeats}`,
              `${t("settings:teamSeatAvailable")} ${seats.availableSeats}`,
            ].join(" · ")
          : t("settings:teamSeatUnknown")}
        {cachedAt ? ` · ${t("settings:cpCachedStale")} ${cachedAt}` : ""}
      </div>
      {members.length === 0 && <div className="vk-setting-description">{t("settings:teamNoMembers")}</div>}
      {sortMembers(members).map((m) => {
        const s = memberStatus(m);
        return (
          <div className="vk-ra-device" key={`${m.issuer}|${m.subject}`} data-testid="cp-member">
            <b>{m.email || m.subject}</b> <span className="vk-badge">{roleLabel(m.role)}</span>{" "}
            <span className="vk-badge" style={{ color: STATUS_COLOUR[s] }}>
              {t(`settings:${statusLabel[s]}`)}
            </span>
            <div className="vk-setting-description">
              {m.issuer} · {m.subject}
              {m.tenantOutcome ? ` · ${m.tenantOutcome}` : ""}
            </div>
            {s !== "revoked" && (
              <div className="vk-button-row">
                {m.email && (
                  <button type="button" className="vk-button" disabled={!!busy} onClick={() => void resend(m)}>
                    {busy === `resend:${m.subject}` ? "…" : t("settings:teamInviteResend")}
                  </button>
                )}
                <button type="button" className="vk-button" disabled={!!busy} onClick={() => setConfirm(m)}>
                  {t("settings:teamRevoke")}
                </button>
              </div>
            )}
          </div>
        );
      })}
      {confirm && (
        <div className="vk-confirm" role="alertdialog">
          {t("settings:teamRevokeConfirm")}: <b>{confirm.email || confirm.subject}</b>?{" "}
          <button type="button" className="vk-button vk-button-primary" autoFocus onClick={() => void revoke(confirm)}>
            {t("settings:cpConfirm")}
          </button>
          <button type="button" className="vk-button" onClick={() => setConfirm(null)}>
            {t("settings:cpCancel")}
          </button>
        </div>
      )}
      {!inviting ? (
        <button type="button" className="vk-button" onClick={() => setInviting(true)}>
          {t("settings:teamInvite")}
        </button>
      ) : (
        <InviteForm
          form={form}
          onChange={setForm}
          onSubmit={() => void invite()}
          sending={busy === "invite"}
          roleLabel={roleLabel}
        />
      )}
      {code && <InviteCode code={code} />}
      {line.text && (
        <div
          className={line.tone === "error" ? "vk-status-line vk-error-text" : "vk-status-line"}
          role="status"
          data-testid="cp-team-line"
        >
          {line.text}
        </div>
      )}
    </Card>
  );
}

interface InviteDraft {
  issuer: string;
  subject: string;
  email: string;
  role: string;
  byEmail: boolean;
}

// A member's identity (issuer and subject), mail address and role, and whether the server mails the invitation.
function InviteForm({
  form,
  onChange,
  onSubmit,
  sending,
  roleLabel,
}: {
  form: InviteDraft;
  onChange(next: InviteDraft): void;
  onSubmit(): void;
  sending: boolean;
  roleLabel(role: string): string;
}) {
  const { t } = useTranslation();
  return (
    <form
      className="vk-form-grid"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <label className="vk-field">
        <span>{t("settings:teamInviteIssuer")}</span>
        <input
          className="vk-input"
          name="teamIssuer"
          placeholder="google"
          value={form.issuer}
          onChange={(e) => onChange({ ...form, issuer: e.target.value })}
        />
      </label>
      <label className="vk-field">
        <span>{t("settings:teamInviteSubject")}</span>
        <input
          className="vk-input"
          name="teamSubject"
          value={form.subject}
          onChange={(e) => onChange({ ...form, subject: e.target.value })}
        />
      </label>
      <label className="vk-field">
        <span>{t("settings:teamInviteEmail")}</span>
        <input
          className="vk-input"
          name="teamEmail"
          type="email"
          value={form.email}
          onChange={(e) => onChange({ ...form, email: e.target.value })}
        />
      </label>
      <label className="vk-field">
        <span>{t("settings:teamInviteRole")}</span>
        <select
          className="vk-input"
          name="teamRole"
          value={form.role}
          onChange={(e) => onChange({ ...form, role: e.target.value })}
        >
          {["Member", "Manager", "Owner"].map((r) => (
            <option key={r} value={r}>
              {roleLabel(r)}
            </option>
          ))}
        </select>
      </label>
      <label className="vk-setting-row">
        <input
          type="checkbox"
          checked={form.byEmail}
          onChange={(e) => onChange({ ...form, byEmail: e.target.checked })}
        />
        <span className="vk-setting-label">
          {t("settings:teamInviteByEmail")}
          <span className="vk-setting-description">{t("settings:teamInviteHint")}</span>
        </span>
      </label>
      <button type="submit" className="vk-button vk-button-primary" disabled={sending}>
        {t("settings:teamInviteSubmit")}
      </button>
    </form>
  );
}

// The single-use code an invited member signs in with, until it expires.
function InviteCode({ code }: { code: { code: string; expiresAt?: string } }) {
  const { t } = useTranslation();
  return (
    <div data-testid="cp-invite-code">
      {t("settings:cpPairCode")} ({t("settings:cpValidUntil")}: {remainingText(code.expiresAt)})
      <div className="vk-button-row">
        <input className="vk-input" readOnly value={code.code} aria-label={t("settings:cpPairCode")} />
        <button
          type="button"
          className="vk-button"
          onClick={() => void navigator.clipboard?.writeText(code.code).catch(() => {})}
        >
          {t("settings:cpCopy")}
        </button>
      </div>
      <div className="vk-setting-description">{t("settings:teamInviteCodeSingleUse")}</div>
    </div>
  );
}

export function ActivityCard({ url, apiKey, workspaceId }: CardProps) {
  const { t } = useTranslation();
  const [family, setFamily] = useState("");
  const [events, setEvents] = useState<ActivityEvent[]>([]);
  const [total, setTotal] = useState(0);
  const [cachedAt, setCachedAt] = useState("");
  const [line, setLine] = useState("");
  const key = cacheKey("cpActivityCache", workspaceId);

  const load = useCallback(async () => {
    const page = await getActivity(
      retryingRequest(),
      base(url),
      apiKey.trim(),
      workspaceId,
      family || undefined,
      1,
      20,
    );
    if (page) {
      setEvents(page.items);
      setTotal(page.total);
      setCachedAt("");
      setLine("");
      saveCached(key, { items: page.items, total: page.total });
      return;
    }
    const cached = await loadCached(key, normalizeActivity);
    if (cached) {
      const items = cached.data.items.filter((e) => !family || actionFamily(e.action) === family);
      setEvents(items);
      setTotal(items.length);
      setCachedAt(cached.observedAt);
    } else {
      setEvents([]);
      setTotal(0);
      setLine(t("settings:cpUnreachable"));
    }
  }, [url, apiKey, workspaceId, family, key, t]);
  useEffect(() => {
    void load();
  }, [load]);

  const more = async () => {
    const page = await getActivity(
      retryingRequest(),
      base(url),
      apiKey.trim(),
      workspaceId,
      family || undefined,
      nextActivityPage(events.length),
      20,
    );
    if (!page) return;
    setEvents((shown) => appendEvents(shown, page.items));
    setTotal(page.total);
  };

  return (
    <Card
      title={t("settings:activityTitle")}
      testId="cp-activity"
      id="cp-section-activity"
      onRefresh={() => void load()}
    >
      <div className="vk-button-row">
        <span data-testid="cp-activity-count">
          {t("settings:activityCount", { shown: events.length, total })}
          {cachedAt ? ` · ${t("settings:cpCachedStale")} ${cachedAt}` : ""}
        </span>
        <select
          className="vk-input"
          aria-label={t("settings:activityFilter")}
          value={family}
          onChange={(e) => setFamily(e.target.value)}
        >
          <option value="">{t("settings:activityFilterAll")}</option>
          {familyList(events).map((f) => (
            <option key={f} value={f}>
              {t(`settings:actFamily_${f}`, { defaultValue: f })}
            </option>
          ))}
        </select>
      </div>
      {line && <div className="vk-status-line">{line}</div>}
      {events.length === 0 && !line && <div className="vk-setting-description">{t("settings:activityNoEvents")}</div>}
      {events.map((e) => (
        <div className="vk-ra-device" key={notificationId(e)} data-testid="cp-event">
          <span style={{ color: FAMILY_COLOUR[actionFamily(e.action)] }} aria-hidden="true">
            ●
          </span>{" "}
          {t(actionLabelKey(e.action), { defaultValue: e.action })}
          <div className="vk-setting-description">
            {new Date(e.at).toLocaleString()} · {e.actor || "-"} · {e.subject || "-"}
          </div>
          {e.detail && <div className="vk-setting-description">{e.detail}</div>}
        </div>
      ))}
      {events.length < total && (
        <button type="button" className="vk-button" onClick={() => void more()}>
          {t("settings:activityLoadMore")}
        </button>
      )}
    </Card>
  );
}
