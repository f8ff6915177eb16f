// A run: a terminal tab whose shell gets the configuration's line typed, here or over SSH.
import { invoke } from "../../frame/bridge";
import { showToast } from "../../frame/toastStore";
import { currentDeviceInfo } from "../../frame/device";
import { useUiStore } from "../../frame/uiStore";
import { showTerminal } from "../../services/navigation";
import { leftPanelIsDrawer } from "../../services/panels";
import type { SavedConnection } from "../../services/sshConnections";
import { freshTabId, useTabStore } from "../../services/tabStore";
import { focusTerminal } from "../../services/terminalHosts";
import { runLine, type RunConfig } from "./runConfigs";
import { useRunConfigStore } from "./runConfigStore";

export const RUNNING_MARK_MS = 500;

// The run's terminal comes to the front with the keyboard; a drawer over the centre steps aside.
function showRun(tabId: string): void {
  showTerminal();
  if (leftPanelIsDrawer(currentDeviceInfo())) useUiStore.getState().setLeftPanelVisible(false);
  focusTerminal(tabId, true);
}

function markRunning(id: string): void {
  const store = useRunConfigStore.getState();
  store.markRunning(id);
  setTimeout(() => {
    if (useRunConfigStore.getState().runningId === id) useRunConfigStore.getState().markRunning(null);
  }, RUNNING_MARK_MS);
}

export function runLocal(c: RunConfig, extra: string, now = Date.now()): string {
  const id = `run-${now}`;
  useTabStore.getState().addTab({
    id,
    title: c.name,
    cwd: c.cwd || "~",
    type: "local",
    initialInput: `${runLine(c, extra)}\r`,
    isActive: true,
  });
  showRun(id);
  markRunning(c.id);
  return id;
}

export async function runOverSsh(conn: SavedConnection, c: RunConfig, extra: string): Promise<string | null> {
  const cwd = c.cwd || conn.defaultPath || "~";
  let sessionId: string;
  try {
    sessionId = await invoke<string>("ssh_connect", {
      config: {
        host: conn.host,
        port: conn.port || 22,
        username: conn.username,
        authType: conn.authType || "password",
        keyPath: conn.keyPath,
        passphrase: conn.passphrase,
      },
      cwd,
      cols: null,
      rows: null,
    });
  } catch (err) {
    showToast(String(err instanceof Error ? err.message : err) || "Connection failed", "error");
    return null;
  }
  const store = useTabStore.getState();
  const id = freshTabId("ssh-");
  store.addTab({
    id,
    type: "ssh",
    title: `${conn.name || conn.host}: ${c.name}`,
    cwd,
    command: `ssh-${sessionId}`,
    sshConnectionId: conn.id,
    initialInput: `${runLine(c, extra)}\n`,
    isActive: true,
  });
  store.setSSHConnectionInfo(id, {
    host: conn.host,
    port: conn.port || 22,
    username: conn.username,
    password: conn.passphrase,
    keyPath: conn.keyPath,
    authType: conn.authType,
    name: conn.name,
  });
  showRun(id);
  markRunning(c.id);
  return id;
}
