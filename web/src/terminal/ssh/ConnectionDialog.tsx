// Creates, edits and duplicates a saved SSH connection; tests it, and shows and resets the host
// key the application trusts for it.
import { useEffect, useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { confirm, message } from "../../frame/platform";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent, WINDOW_EVENTS } from "../../frame/windowEvents";
import { Modal } from "../../ui/Modal";
import { useRemoteRepoStore } from "../../services/remoteRepoStore";
import {
  connectConfig,
  dialogDefaults,
  saveArgs,
  type AuthType,
  type DialogFields,
  type DialogMode,
  type SavedConnection,
} from "../../services/sshConnections";

interface HostKeyInfo {
  keyType: string;
  fingerprint: string;
  publicKey: string;
  firstSeen: string;
}

export interface ConnectionDialogProps {
  mode: DialogMode;
  connection: SavedConnection | null;
  onClose(): void;
  onSaved(): void;
}

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export function ConnectionDialog({ mode, connection, onClose, onSaved }: ConnectionDialogProps) {
  const { t } = useTranslation();
  const [f, setF] = useState<DialogFields>(() => dialogDefaults(mode, connection));
  const [testing, setTesting] = useState(false);
  const [hostKey, setHostKey] = useState<HostKeyInfo | null | undefined>(undefined);
  const [hostKeyNote, setHostKeyNote] = useState("");
  const set = (patch: Partial<DialogFields>) => setF((x) => ({ ...x, ...patch }));

  // The stored key, once per opened connection.
  useEffect(() => {
    if (mode !== "edit" || !connection) return;
    let live = true;
    invoke<HostKeyInfo | null>("ssh_host_key_info", { host: connection.host.trim(), port: connection.port || 22 })
      .then((k) => live && setHostKey(k))
      .catch((err) => live && setHostKeyNote(errorText(err)));
    return () => {
      live = false;
    };
  }, [mode, connection]);

  const title =
    mode === "edit"
      ? t("ssh:editConnection", "Edit SSH Connection")
      : mode === "duplicate"
        ? t("ssh:duplicateConnection", "Duplicate SSH Connection")
        : t("ssh:newConnectionTitle", "New SSH Connection");

  const resetTrust = async () => {
    if (!connection) return;
    const sure = await confirm(
      t(
        "ssh:resetTrustConfirm",
        "Forget the saved host key? The next connection will trust whatever the server presents.",
      ),
    ).catch(() => false);
    if (!sure) return;
    try {
      await invoke("ssh_host_key_reset", { host: connection.host.trim(), port: connection.port || 22 });
      setHostKey(null);
      setHostKeyNote(t("ssh:trustReset", "Trust reset — the next connection will record a new key."));
    } catch (err) {
      setHostKeyNote(errorText(err));
    }
  };

  // A test opens a whole session; it is closed again at once so that nothing lingers on the host.
  const test = async () => {
    setTesting(true);
    const args = saveArgs(f, mode, connection);
    try {
      const id = await invoke<string>("ssh_connect", {
        config: connectConfig(args),
        cwd: null,
        cols: null,
        rows: null,
      });
      await invoke("ssh_disconnect", { sessionId: id }).catch(() => {});
      await message(t("ssh:testOk", "Connection successful!")).catch(() => {});
    } catch (err) {
      await message(`${t("ssh:testFailed", "Connection failed")}: ${errorText(err)}`, { kind: "error" }).catch(
        () => {},
      );
    } finally {
      setTesting(false);
    }
  };

  const save = async (e: FormEvent) => {
    e.preventDefault();
    const args = saveArgs(f, mode, connection);
    try {
      await invoke("save_ssh_connection", { ...args });
      onSaved();
      // A new host or another default path may hold repositories the git views should list.
      void useRemoteRepoStore.getState().scanAllSshConnections();
      dispatchWindowEvent(WINDOW_EVENTS.sshConnectionsChanged);
      onClose();
      showToast(t("ssh:saved", 'Connection "{{name}}" saved', { name: args.name }), "success");
    } catch (err) {
      showToast(`${t("ssh:saveFailed", "Failed to save")}: ${errorText(err)}`, "error");
    }
  };

  const keepsPassword = mode !== "new";
  return (
    <Modal open title={title} onClose={onClose} width={460} testId="ssh-connection-dialog">
      <form className="vk-ssh-form" onSubmit={save}>
        <label className="vk-dialog-label">
          {t("common:name", "Name")}
          <input
            className="vk-input"
            dir="auto"
            value={f.name}
            placeholder="My Server"
            onChange={(e) => set({ name: e.target.value })}
          />
        </label>
        <div className="vk-ssh-row">
          <label className="vk-dialog-label vk-grow">
            {t("common:host", "Host")}
            <input
              className="vk-input"
              required
              dir="ltr"
              value={f.host}
              placeholder="192.168.1.100"
              onChange={(e) => set({ host: e.target.value })}
            />
          </label>
          <label className="vk-dialog-label vk-port">
            {t("common:port", "Port")}
            <input
              className="vk-input"
              required
              type="number"
              dir="ltr"
              value={f.port}
              onChange={(e) => set({ port: e.target.value })}
            />
          </label>
        </div>
        <label className="vk-dialog-label">
          {t("common:username", "Username")}
          <input
            className="vk-input"
            required
            dir="ltr"
            value={f.username}
            placeholder="root"
            onChange={(e) => set({ username: e.target.value })}
          />
        </label>
        <label className="vk-dialog-label">
          {t("ssh:auth", "Authentication")}
          <select
            className="vk-select"
            value={f.authType}
            onChange={(e) => set({ authType: e.target.value as AuthType })}
          >
            <option value="password">{t("ssh:authPassword", "Password")}</option>
            <option value="key">{t("ssh:authKey", "Key")}</option>
            <option value="agent">{t("ssh:authAgent", "Agent")}</option>
          </select>
        </label>
        {f.authType === "password" && (
          <label className="vk-dialog-label">
            {t("ssh:password", "Password")}{" "}
            {keepsPassword ? t("ssh:leaveEmptyToKeep", "(leave empty to keep current)") : ""}
            <input
              className="vk-input"
              type="password"
              autoComplete="new-password"
              required={!keepsPassword}
              value={f.password}
              placeholder={keepsPassword ? `•••••••• ${t("ssh:current", "(current)")}` : "••••••••"}
              onChange={(e) => set({ password: e.target.value })}
            />
            {mode === "edit" && connection?.secretError && (
              <span className="vk-ssh-hint vk-error-text">
                {t("ssh:secretUnlockFailed", "The saved password could not be unlocked. Enter it again to replace it.")}
              </span>
            )}
          </label>
        )}
        {f.authType === "key" && (
          <label className="vk-dialog-label">
            {t("ssh:keyPath", "Key path")}
            <input
              className="vk-input"
              dir="ltr"
              value={f.keyPath}
              placeholder="~/.ssh/id_rsa"
              onChange={(e) => set({ keyPath: e.target.value })}
            />
          </label>
        )}
        <label className="vk-dialog-label">
          {t("ssh:defaultPath", "Default path")}
          <input
            className="vk-input"
            dir="ltr"
            value={f.defaultPath}
            placeholder="/home/projects"
            onChange={(e) => set({ defaultPath: e.target.value })}
          />
        </label>
        <label className="vk-ssh-switch">
          <input
            type="checkbox"
            role="switch"
            checked={f.mcpEnabled}
            onChange={(e) => set({ mcpEnabled: e.target.checked })}
          />
          <span>
            {t("ssh:mcpAccess", "MCP access")}
            <span className="vk-ssh-hint">
              {t("ssh:mcpAccessHint", "Allow AI agents to use this connection through tarnix-mcp")}
            </span>
          </span>
        </label>
        {mode === "edit" && (
          <div className="vk-ssh-hostkey" data-testid="ssh-host-key">
            <div className="vk-dialog-label">{t("ssh:hostKey", "Host key")}</div>
            {hostKey ? (
              <div className="vk-ssh-hostkey-row">
                <code dir="ltr">
                  {hostKey.fingerprint} ({hostKey.keyType})
                </code>
                <button type="button" className="vk-button" onClick={() => void resetTrust()}>
                  {t("ssh:resetTrust", "Reset trust")}
                </button>
              </div>
            ) : hostKey === null ? (
              <div className="vk-ssh-hint">
                {t("ssh:hostKeyNone", "No host key recorded yet — the first connection will trust and save it.")}
              </div>
            ) : null}
            {hostKeyNote && (
              <div className="vk-ssh-hint" role="status">
                {hostKeyNote}
              </div>
            )}
          </div>
        )}
        <div className="vk-modal-actions">
          <button type="button" className="vk-button" disabled={testing} onClick={() => void test()}>
            {testing ? t("ssh:testing", "Testing...") : t("ssh:testConnection", "Test Connection")}
          </button>
          <span className="vk-grow" />
          <button type="button" className="vk-button" onClick={onClose}>
            {t("common:cancel", "Cancel")}
          </button>
          <button type="submit" className="vk-button primary">
            {t("common:save", "Save")}
          </button>
        </div>
      </form>
    </Modal>
  );
}
