// The settings tab of the account: browser sign-in (PKCE), API-key sign-in, and the session.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Card } from "../Card";
import { AccountError, type AccountRuntime } from "./account";
import { accountRuntime, useAccountState } from "./accountState";
import { probeIsOk, probeStatusText, remainingText, stateLine } from "./accountView";

const PROBE_PATH = "/api/v2/Profile/GetUserProfile";

interface Message {
  text: string;
  error: boolean;
}

export function OstraAccountTab() {
  const { t } = useTranslation();
  const state = useAccountState();
  const [runtime, setRuntime] = useState<AccountRuntime | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [apiKey, setApiKey] = useState("");
  const [probes, setProbes] = useState<{ path: string; status: number; refreshed: boolean }[]>([]);
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    let live = true;
    accountRuntime().then(
      (r) => live && setRuntime(r),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!state.session) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [state.session]);

  const run = async (action: (r: AccountRuntime) => Promise<string | null>) => {
    if (!runtime || busy) return;
    setBusy(true);
    setMessage(null);
    // Only what changes is set: every change of the shared state draws the tab again.
    const shared = useAccountState.getState();
    if (shared.lastCallback || shared.lastReason) useAccountState.setState({ lastCallback: null, lastReason: null });
    try {
      const text = await action(runtime);
      if (text) setMessage({ text, error: false });
    } catch (e) {
      if (e instanceof AccountError && e.code === "unauthorized")
        useAccountState.setState({ lastReason: "unauthorized" });
      if (e instanceof AccountError && e.code === "session_expired")
        useAccountState.setState({ lastReason: "session-expired" });
      setMessage({ text: e instanceof Error ? e.message : String(e), error: true });
    } finally {
      const now = useAccountState.getState();
      if (now.session !== runtime.session || now.pendingLogin !== runtime.pending)
        useAccountState.setState({ session: runtime.session, pendingLogin: runtime.pending });
      setBusy(false);
    }
  };

  const continueInBrowser = () =>
    run(async (r) => {
      const pending = r.startBrowserLogin();
      // The pending sign-in exists as soon as the URL is made, before the opener answers.
      useAccountState.setState({ pendingLogin: r.pending });
      await pending;
      useAccountState.setState({ pendingLogin: r.pending });
      return null;
    });
  const signInWithKey = () =>
    run(async (r) => {
      if (!apiKey.trim()) return Promise.reject(new Error(t("settings:ostraApiKeyRequired")));
      await r.signInWithApiKey(apiKey);
      setApiKey("");
      return t("settings:ostraSignedInApiKey");
    });
  const refresh = () =>
    run(async (r) => {
      await r.refresh();
      return t("settings:ostraRefreshed");
    });
  const test = () =>
    run(async (r) => {
      const p = await r.probeProtected(PROBE_PATH);
      setProbes([p]);
      if (!probeIsOk(p.status)) throw new Error(t("settings:ostraProbeFailed", { status: probeStatusText(p.status) }));
      return t("settings:ostraProbeOk", { status: p.status });
    });
  const signOut = () =>
    run(async (r) => {
      const { revoked } = await r.signOut();
      setProbes([]);
      return revoked ? t("settings:ostraSignedOut") : t("settings:ostraSignedOutLocal");
    });

  const fromState = stateLine(state.lastCallback, state.lastReason);
  const line =
    message ??
    (fromState ? { text: fromState.key ? t(fromState.key) : fromState.text!, error: fromState.error } : null);
  const session = state.session;
  const memory = state.storeMode === "memory";

  return (
    <div className="vk-account" data-testid="ostra-account-tab" data-signed-in={session ? "true" : "false"}>
      <p>{t("settings:ostraIntro")}</p>
      {!state.ready || !runtime ? (
        <div className="vk-account-loading">
          <span className="vk-spinner" /> {t("common:loading")}
        </div>
      ) : session ? (
        <Card title={t("settings:ostraSignedIn")} testId="ostra-session">
          <div>
            <span className="vk-account-badge" data-method={session.loginMethod}>
              {session.loginMethod === "api-key" ? t("settings:ostraMethodApiKey") : t("settings:ostraMethodBrowser")}
            </span>{" "}
            <span data-testid="ostra-user">{session.userId}</span>
          </div>
          <div
            data-testid="ostra-expires"
            style={{ color: session.expiresAt > now ? "var(--success)" : "var(--error)" }}
          >
            {t("settings:ostraAccessExpires", { remaining: remainingText(session.expiresAt, now) })}
          </div>
          <div className="vk-account-note">{t("settings:ostraShortLivedNote")}</div>
          <div className="vk-account-note">
            {memory ? t("settings:ostraStoredMemory") : t("settings:ostraStoredKeychain")}
          </div>
          {session.scope && <div>{t("settings:ostraScope", { scope: session.scope })}</div>}
          {probes.length > 0 && (
            <ul className="vk-account-probes" data-testid="ostra-probes">
              {probes.map((p) => (
                <li key={p.path}>
                  <span style={{ color: probeIsOk(p.status) ? "var(--success)" : "var(--error)" }}>
                    {probeStatusText(p.status)}
                  </span>{" "}
                  {p.path}
                  {p.refreshed ? " ↻" : ""}
                </li>
              ))}
            </ul>
          )}
          <div className="vk-button-row">
            <button type="button" className="vk-button" disabled={busy} onClick={() => void refresh()}>
              {t("settings:ostraRefreshNow")}
            </button>
            <button type="button" className="vk-button" disabled={busy} onClick={() => void test()}>
              {t("settings:ostraVerify")}
            </button>
            <button type="button" className="vk-button danger" disabled={busy} onClick={() => void signOut()}>
              {t("settings:ostraSignOut")}
            </button>
          </div>
          <div className="vk-account-note">{t("settings:ostraSignOutNote")}</div>
        </Card>
      ) : (
        <>
          <Card title={t("settings:ostraBrowserTitle")} testId="ostra-browser">
            <div className="vk-account-note">{t("settings:ostraBrowserHint")}</div>
            {state.pendingLogin ? (
              <div className="vk-account-waiting" data-testid="ostra-waiting">
                <span className="vk-spinner" /> {t("settings:ostraWaitingBrowser")}{" "}
                <button
                  type="button"
                  className="vk-button"
                  onClick={() => {
                    runtime.cancelBrowserLogin();
                    useAccountState.setState({ pendingLogin: null });
                  }}
                >
                  {t("common:cancel")}
                </button>
              </div>
            ) : (
              <button
                type="button"
                className="vk-button primary"
                disabled={busy}
                onClick={() => void continueInBrowser()}
              >
                {t("settings:ostraContinueBrowser")}
              </button>
            )}
          </Card>
          <Card title={t("settings:ostraApiKeyTitle")} testId="ostra-api-key">
            <div className="vk-account-note">{t("settings:ostraApiKeyHint")}</div>
            <div className="vk-button-row">
              <input
                className="vk-input"
                type="password"
                name="ostraApiKey"
                autoComplete="off"
                placeholder={t("settings:ostraApiKeyPlaceholder")}
                value={apiKey}
                onChange={(e) => setApiKey(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && void signInWithKey()}
              />
              <button
                type="button"
                className="vk-button primary"
                disabled={busy || !apiKey.trim()}
                onClick={() => void signInWithKey()}
              >
                {t("settings:ostraSignIn")}
              </button>
            </div>
            <div className="vk-account-note">
              {memory ? t("settings:ostraMemoryNote") : t("settings:ostraKeychainNote")}
            </div>
          </Card>
        </>
      )}
      {line && (
        <div className={line.error ? "vk-error-text" : "vk-account-ok"} role="status" data-testid="ostra-message">
          {line.text}
        </div>
      )}
    </div>
  );
}
