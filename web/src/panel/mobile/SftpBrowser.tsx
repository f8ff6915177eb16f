// Phones and tablets have no local files to offer: the file view browses a server through the
// control panel's SFTP gateway, whose session lives on the panel until "Disconnect".
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { panDrelCall, panDrelSkipsTlsVerify, readPanDrelConnection, secretsMayGoTo } from "../../services/panDrel";
import {
  connectBody,
  formatSize,
  listPath,
  parentPath,
  sessionIdOf,
  visibleEntries,
  type ConnectForm,
  type PanelEnvelope,
  type SftpEntry,
} from "./mobilePanel";
import "./mobile.css";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function SftpBrowser() {
  const { t, i18n } = useTranslation();
  const [form, setForm] = useState<ConnectForm>({ host: "", port: "22", username: "", password: "" });
  const [session, setSession] = useState<string | null>(null);
  const [connectedHost, setConnectedHost] = useState("");
  const [path, setPath] = useState("/");
  const [entries, setEntries] = useState<SftpEntry[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");

  const list = async (id: string, target: string) => {
    setLoading(true);
    setError("");
    try {
      const answer = await panDrelCall<PanelEnvelope<unknown>>(listPath(id, target));
      if (answer?.isSuccess) {
        setEntries(visibleEntries(answer.returnObject, i18n.language));
        setPath(target);
      } else {
        setError(answer?.message || t("ftp:listFailed"));
      }
    } catch (e) {
      setError(message(e) || t("ftp:listFailed"));
    } finally {
      setLoading(false);
    }
  };

  const connect = async () => {
    setError("");
    try {
      const { url } = await readPanDrelConnection();
      // The password would travel inside the panel's request: never over a link anyone can read.
      if (form.password && !secretsMayGoTo(url, await panDrelSkipsTlsVerify())) {
        setError(t("ftp:passwordRefused"));
        return;
      }
      const answer = await panDrelCall<PanelEnvelope<{ sessionId?: unknown }>>("/api/v2/SFTP/Connect", {
        method: "POST",
        body: connectBody(form),
      });
      const id = sessionIdOf(answer);
      if (!id) {
        setError(answer?.message || t("ftp:connectFailed"));
        return;
      }
      setSession(id);
      setConnectedHost(form.host.trim());
      await list(id, "/");
    } catch (e) {
      setError(message(e) || t("ftp:connectFailed"));
    }
  };

  const disconnect = async () => {
    if (session) {
      try {
        await panDrelCall("/api/v2/SFTP/Disconnect", { method: "POST", body: { sessionId: session } });
      } catch {
        // The panel forgets idle sessions on its own; the view leaves either way.
      }
    }
    setSession(null);
    setEntries([]);
    setPath("/");
    setError("");
  };

  const field = (key: keyof ConnectForm) => ({
    value: form[key],
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setForm({ ...form, [key]: e.target.value }),
  });

  return (
    <div className="vk-mobile-view" data-testid="sftp-browser">
      <div className="vk-panel-head vk-mobile-head">
        <span className="vk-panel-title">{t("ftp:title")}</span>
        {session && (
          <span className="vk-small" data-testid="sftp-host">
            {connectedHost}
          </span>
        )}
        {session && (
          <span className="vk-mobile-head-actions">
            <button
              className="vk-icon-button"
              title={t("ftp:refresh")}
              aria-label={t("ftp:refresh")}
              onClick={() => void list(session, path)}
            >
              ⟳
            </button>
            <button className="vk-button" onClick={() => void disconnect()}>
              {t("ftp:disconnect")}
            </button>
          </span>
        )}
      </div>
      {error && (
        <div className="vk-status-line vk-error-text" data-testid="sftp-error">
          {error}
        </div>
      )}
      {!session ? (
        <form
          className="vk-form-grid vk-mobile-body"
          onSubmit={(e) => {
            e.preventDefault();
            void connect();
          }}
        >
          <input className="vk-input" placeholder={t("common:host")} aria-label={t("common:host")} {...field("host")} />
          <input
            className="vk-input"
            type="number"
            placeholder={t("common:port")}
            aria-label={t("common:port")}
            {...field("port")}
          />
          <input
            className="vk-input"
            placeholder={t("common:username")}
            aria-label={t("common:username")}
            {...field("username")}
          />
          <input
            className="vk-input"
            type="password"
            placeholder={t("common:password")}
            aria-label={t("common:password")}
            autoComplete="off"
            {...field("password")}
          />
          <button
            className="vk-button vk-button-primary"
            type="submit"
            disabled={!form.host.trim() || !form.username.trim()}
          >
            {t("ftp:connect")}
          </button>
        </form>
      ) : (
        <div className="vk-mobile-body">
          <div className="vk-button-row">
            <button
              className="vk-button"
              data-testid="sftp-up"
              disabled={path === "/"}
              onClick={() => void list(session, parentPath(path))}
            >
              ↑ {t("ftp:up")}
            </button>
            <button className="vk-button" data-testid="sftp-home" onClick={() => void list(session, "/")}>
              ⌂ {t("ftp:home")}
            </button>
            <span className="vk-small vk-mobile-path" data-testid="sftp-path">
              {path}
            </span>
          </div>
          {loading && <div className="vk-small">{t("ftp:loading")}</div>}
          {!loading && entries.length === 0 && <div className="vk-small">{t("ftp:empty")}</div>}
          <ul className="vk-mobile-list" data-testid="sftp-entries">
            {entries.map((e) => (
              <li key={e.path} data-testid="sftp-entry" data-dir={e.isDir ? "1" : "0"}>
                {e.isDir ? (
                  <button className="vk-cp-row" onClick={() => void list(session, e.path)}>
                    <span aria-hidden>📁 </span>
                    <span className="vk-mobile-name">{e.name}</span>
                  </button>
                ) : (
                  <div className="vk-mobile-file">
                    <span aria-hidden>📄 </span>
                    <span className="vk-mobile-name">{e.name}</span>
                    <span className="vk-small vk-mobile-size" data-testid="sftp-size">
                      {formatSize(e.size)}
                    </span>
                  </div>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
