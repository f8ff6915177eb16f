// SFTP work of the file views: the saved connections and the upload of a local file or folder.
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { i18n } from "../../i18n";
import {
  loadConnectionsOrNull,
  remoteCredentials,
  type RemoteConnection,
  type SavedConnection,
} from "../../services/sshConnections";
import type { TreeTarget } from "./explorerStore";

export type SshConnection = SavedConnection;

export function sftpArgs(c: RemoteConnection): Record<string, unknown> {
  return { host: c.host, port: c.port, username: c.username, ...remoteCredentials(c) };
}

export function remoteJoin(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, "")}/${name}`;
}

const t = (key: string, options?: Record<string, unknown>) => i18n.t(key, options);

export async function uploadToRemote(target: TreeTarget): Promise<void> {
  const connections = await loadConnectionsOrNull();
  if (!connections) return;
  if (connections.length === 0) {
    window.alert(t("explorer:noSftpConnections"));
    return;
  }
  let index = 0;
  if (connections.length > 1) {
    const lines = connections.map((c, i) => `${i}: ${c.name} (${c.host})`).join("\n");
    const answer = window.prompt(`${t("explorer:chooseSftpTarget", { max: connections.length - 1 })}\n${lines}`, "0");
    if (answer === null) return;
    index = Number.parseInt(answer, 10);
    if (!Number.isInteger(index) || index < 0 || index >= connections.length) return;
  }
  const c = connections[index];
  const base = (c.defaultPath || "/").replace(/\/+$/, "");
  const remotePath = window.prompt(t("explorer:remotePath"), `${base}/${target.name}`);
  if (remotePath === null || remotePath === "") return;
  try {
    await invoke("sftp_upload", { ...sftpArgs(c), localPath: target.path, remotePath });
    showToast(t("explorer:uploaded", { name: c.name, path: remotePath }), "success");
  } catch (err) {
    showToast(t("explorer:uploadFailed", { error: String(err) }), "error");
  }
}
