// The SSH side panel: saved connections, opening terminals from them, and their exchange with
// the control panel.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import "./ssh.css";
import { invoke } from "../../frame/bridge";
import { confirm } from "../../frame/platform";
import { showToast } from "../../frame/toastStore";
import { useUiStore } from "../../frame/uiStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { panDrelRequest, panDrelSkipsTlsVerify, readPanDrelConnection, secretsMayGoTo } from "../../services/panDrel";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import { freshTabId, useTabStore } from "../../services/tabStore";
import { focusTerminal } from "../../services/terminalHosts";
import { ConnectionDialog } from "./ConnectionDialog";
import {
  connectionLine,
  exportBody,
  exportSecrets,
  newHostsFromPanel,
  loadConnections,
  type DialogMode,
  type PanelHost,
  type SavedConnection,
} from "../../services/sshConnections";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

// Opens a terminal on a saved connection: connect first, then the tab attaches to the session.
export async function connectSaved(c: SavedConnection): Promise<void> {
  showToast(`Connecting to ${c.host}...`, "info");
  const cwd = c.defaultPath || "~";
  try {
    const sessionId = await invoke<string>("ssh_connect", {
      config: {
        host: c.host,
        port: c.port || 22,
        username: c.username,
        authType: c.authType || "password",
        keyPath: c.keyPath,
        passphrase: c.passphrase,
      },
      cwd,
      cols: null,
      rows: null,
    });
    const store = useTabStore.getState();
    const id = freshTabId("ssh-");
    store.addTab({ id, type: "ssh", title: c.name || c.host, cwd, command: `ssh-${sessionId}`, sshConnectionId: c.id });
    store.setSSHConnectionInfo(id, {
      host: c.host,
      port: c.port || 22,
      username: c.username,
      password: c.passphrase,
      keyPath: c.keyPath,
      authType: c.authType,
      name: c.name,
    });
    const ui = useUiStore.getState();
    ui.setActivePanel("terminal");
    ui.setLeftPanel("workspaces");
    // The user asked for this terminal: the keyboard goes to it once it is placed.
    focusTerminal(id, true);
    showToast(`Connected to ${c.host}`, "success");
  } catch (err) {
    showToast(errorText(err) || "Connection failed", "error");
  }
}

export function SshPanel() {
  const { t } = useTranslation();
  const [list, setList] = useState<SavedConnection[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [panel, setPanel] = useState(false);
  const [dialog, setDialog] = useState<{ mode: DialogMode; connection: SavedConnection | null } | null>(null);

  const reload = useCallback(async (): Promise<SavedConnection[] | null> => {
    try {
      const rows = await loadConnections();
      setList(rows);
      return rows;
    } catch (err) {
      showToast(errorText(err), "error");
      return null;
    } finally {
      setLoaded(true);
    }
  }, []);
  const checkPanel = useCallback(async () => {
    const c = await readPanDrelConnection();
    setPanel(c.url !== "" && c.apiKey !== "");
  }, []);

  useEffect(() => {
    void reload();
    void checkPanel();
    const onPanel = () => void checkPanel();
    const onChanged = () => void reload();
    window.addEventListener(WINDOW_EVENTS.pandrelSettingsChanged, onPanel);
    window.addEventListener(WINDOW_EVENTS.sshConnectionsChanged, onChanged);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.pandrelSettingsChanged, onPanel);
      window.removeEventListener(WINDOW_EVENTS.sshConnectionsChanged, onChanged);
    };
  }, [reload, checkPanel]);

  const remove = async (c: SavedConnection) => {
    try {
      await invoke("delete_ssh_connection", { id: c.id });
    } catch (err) {
      showToast(errorText(err), "error");
    }
    const rows = await reload();
    if (rows) useRemoteRepoStore.getState().keepConnections(rows.map((x) => x.id));
    void useRemoteRepoStore.getState().scanAllSshConnections();
    // The Workspaces panel stays mounted while hidden and would go on offering the deleted host.
    dispatchWindowEvent(WINDOW_EVENTS.sshConnectionsChanged);
  };

  const importHosts = async () => {
    try {
      const { url, apiKey } = await readPanDrelConnection();
      if (!url || !apiKey) throw new Error("Pandrel is not configured");
      const answer = await panDrelRequest<{
        isSuccess?: boolean;
        returnObject?: unknown;
        data?: unknown;
        message?: string;
      }>(url, apiKey, "/api/v2.0/SshHost/GetHosts");
      if (!answer?.isSuccess) throw new Error(answer?.message || "Import failed");
      const hosts = (
        Array.isArray(answer.returnObject) ? answer.returnObject : Array.isArray(answer.data) ? answer.data : []
      ) as PanelHost[];
      const fresh = newHostsFromPanel(hosts, await loadConnections());
      for (const h of fresh) await invoke("save_ssh_connection", { ...h });
      await reload();
      if (fresh.length > 0) {
        // As after a save: the git views and the agent chat get the new hosts' repositories.
        void useRemoteRepoStore.getState().scanAllSshConnections();
        dispatchWindowEvent(WINDOW_EVENTS.sshConnectionsChanged);
      }
      if (fresh.length > 0) showToast(`${fresh.length} SSH host(s) imported from Pandrel`, "success");
      else showToast("No new SSH hosts found", "info");
    } catch (err) {
      showToast(`Import failed: ${errorText(err)}`, "error");
    }
  };

  // A password or a key leaves this machine only when the user agreed to it by name, and only
  // to a panel whose certificate is checked (or on this machine itself).
  const exportHost = async (c: SavedConnection) => {
    try {
      const { url, apiKey } = await readPanDrelConnection();
      if (!url || !apiKey) throw new Error("Pandrel is not configured");
      const secret = exportSecrets(c);
      if (secret) {
        if (!secretsMayGoTo(url, await panDrelSkipsTlsVerify())) {
          throw new Error(
            t(
              "ssh:exportInsecure",
              "secrets are sent only over https with the certificate checked, or to this machine",
            ),
          );
        }
        const what =
          secret === "key"
            ? t("ssh:exportKeyText", "the text of its key file")
            : t("ssh:exportPassword", "its password");
        const sure = await confirm(
          t("ssh:exportConfirm", 'Export "{{name}}" to Pandrel at {{url}}? This sends {{what}}.', {
            name: c.name,
            url,
            what,
          }),
        ).catch(() => false);
        if (!sure) return;
      }
      let keyContent = "";
      if (c.authType === "key" && c.keyPath)
        keyContent = await invoke<string>("read_file", { path: c.keyPath }).catch(() => "");
      const answer = await panDrelRequest<{ isSuccess?: boolean; message?: string }>(
        url,
        apiKey,
        "/api/v2.0/SshHost/SaveHost",
        {
          method: "POST",
          body: exportBody(c, keyContent),
        },
      );
      if (!answer?.isSuccess) throw new Error(answer?.message || "Export failed");
      showToast(`"${c.name}" exported to Pandrel`, "success");
    } catch (err) {
      showToast(`Export failed: ${errorText(err)}`, "error");
    }
  };

  return (
    <div className="vk-panel-frame vk-ssh-panel" data-testid="ssh-panel">
      <div className="vk-panel-head">
        <span className="vk-panel-title">{t("ssh:connections", "Connections")}</span>
        <span className="vk-grow" />
        {panel && (
          <button type="button" className="vk-button" onClick={() => void importHosts()}>
            {t("ssh:importFromPandrel", "Import from Pandrel")}
          </button>
        )}
        <button
          type="button"
          className="vk-button primary"
          onClick={() => setDialog({ mode: "new", connection: null })}
        >
          {t("ssh:newConnection", "New Connection")}
        </button>
      </div>
      {loaded && list.length === 0 && (
        <div className="vk-empty-state">{t("ssh:noSavedConnections", "No saved connections")}</div>
      )}
      <ul className="vk-ssh-list">
        {list.map((c) => (
          <li key={c.id} className="vk-ssh-item" data-testid="ssh-connection">
            <button
              type="button"
              className="vk-ssh-item-main"
              onClick={() => void connectSaved(c)}
              title={t("ssh:connect", "Connect")}
            >
              <span className="vk-ssh-name" dir="auto">
                {c.name}
              </span>
              <span className="vk-ssh-line" dir="ltr">
                {connectionLine(c)}
              </span>
            </button>
            <span className="vk-ssh-actions">
              <button type="button" className="vk-button" onClick={() => void connectSaved(c)}>
                {t("ssh:connect", "Connect")}
              </button>
              <button type="button" className="vk-button" onClick={() => setDialog({ mode: "edit", connection: c })}>
                {t("common:edit", "Edit")}
              </button>
              <button
                type="button"
                className="vk-button"
                onClick={() => setDialog({ mode: "duplicate", connection: c })}
              >
                {t("workspace:duplicate", "Duplicate")}
              </button>
              {panel && (
                <button type="button" className="vk-button" onClick={() => void exportHost(c)}>
                  {t("ssh:exportToPandrel", "Export to Pandrel")}
                </button>
              )}
              <button type="button" className="vk-button" onClick={() => void remove(c)}>
                {t("common:delete", "Delete")}
              </button>
            </span>
          </li>
        ))}
      </ul>
      {dialog && (
        <ConnectionDialog
          mode={dialog.mode}
          connection={dialog.connection}
          onClose={() => setDialog(null)}
          onSaved={() => void reload()}
        />
      )}
    </div>
  );
}
