// The Remote Access panel's rules, apart from its view.

export interface Assignment {
  id: string | number;
  status?: string;
  vpsId?: string | number;
  macVpnIp?: string;
  remoteVpnIp?: string;
  devices?: {
    deviceId?: string;
    deviceName?: string;
    platform?: string;
    vpnIp?: string;
    isOnline?: boolean;
    sshPort?: number;
  }[];
}

export interface HubVps {
  id: string | number;
  name?: string;
  wgPort?: number;
  status?: string;
}

export interface SavedHost {
  id: string | number;
  name?: string;
  host?: string;
  port?: number;
  username?: string;
}

export interface Peer {
  id: string;
  label: string;
  ip: string;
  role: string;
  online: boolean;
  sshPort?: number;
  labelKey?: string;
}

export function currentAssignment(list: Assignment[]): { active?: Assignment; pending?: Assignment } {
  const active = list.find((a) => a.status === "Active");
  if (active) return { active };
  const pending = list.find((a) => a.status === "Pending");
  return pending ? { pending } : {};
}

// This device's own address is the [Interface] Address (`wg_vpn_ip`); the peers' `allowed_ips`
// name their networks, so the first of them is only the fallback when the address is unknown.
export function thisDeviceAddress(vpnIp: string | null | undefined, allowedIps: string | null | undefined): string {
  const own = (vpnIp ?? "").trim().split("/")[0];
  if (own) return own;
  const first = (allowedIps ?? "").split(",")[0]?.trim() ?? "";
  return first.split("/")[0];
}

export function peersOf(assignment: Assignment | undefined, myDeviceId: string, myIp: string): Peer[] {
  if (!assignment) return [];
  const peers: Peer[] = (assignment.devices ?? [])
    .filter((d) => d.deviceId !== myDeviceId && d.vpnIp)
    .map((d) => ({
      id: d.deviceId ?? d.vpnIp!,
      label: d.deviceName || d.platform || d.vpnIp!,
      ip: d.vpnIp!,
      role: d.platform || "peer",
      online: d.isOnline === true,
      sshPort: typeof d.sshPort === "number" && d.sshPort > 0 ? d.sshPort : undefined,
    }));
  if (peers.length) return peers;
  const fallback: Peer[] = [];
  if (assignment.macVpnIp && assignment.macVpnIp !== myIp) {
    fallback.push({
      id: "mac",
      label: "Mac / Primary",
      labelKey: "remoteAccess:deviceMac",
      ip: assignment.macVpnIp,
      role: "mac",
      online: true,
    });
  }
  if (assignment.remoteVpnIp && assignment.remoteVpnIp !== myIp) {
    fallback.push({
      id: "remote",
      label: "Remote device",
      labelKey: "remoteAccess:deviceRemote",
      ip: assignment.remoteVpnIp,
      role: "remote",
      online: true,
    });
  }
  return fallback;
}

// The online peers and this device, which is online while its tunnel is up.
export function onlineCount(peers: Peer[]): number {
  return peers.filter((p) => p.online).length + 1;
}

export function uniqueHosts(hosts: SavedHost[]): SavedHost[] {
  const seen = new Set<string>();
  return hosts.filter((h) => {
    const key = `${h.host}|${h.port}|${h.username}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

export function logLineText(l: { line?: string; isError?: boolean }): string {
  return `[${l.isError ? "ERR" : "OK"}] ${l.line ?? ""}`;
}

export function asksForSecret(message: string): boolean {
  return /password|credential|decrypt|secret/i.test(message);
}

// "[<status>] {...}" whose JSON carries `language` or `message` shows as that member.
export function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const m = /^\[\d{3}\]\s*(\{.*\})\s*$/s.exec(text);
  if (!m) return text;
  try {
    const j = JSON.parse(m[1]) as Record<string, unknown>;
    if (typeof j.language === "string") return j.language;
    if (typeof j.message === "string") return j.message;
  } catch {
    // as it is
  }
  return text;
}

export interface ManualServer {
  name: string;
  host: string;
  port: string;
  user: string;
  authType: "password" | "key";
  secret: string;
}

export function byoBody(choice: { hostId: string | number; secret?: string } | ManualServer): Record<string, unknown> {
  const base = { DeviceName: "mac", WgPort: 51820 };
  if ("hostId" in choice) {
    return { ...base, Name: "", SshHostId: choice.hostId, ...(choice.secret ? { Secret: choice.secret } : {}) };
  }
  const port = Number.parseInt(choice.port, 10);
  return {
    ...base,
    Name: choice.name,
    Host: choice.host.trim(),
    SshPort: Number.isFinite(port) && port > 0 ? port : 22,
    SshUsername: choice.user || "root",
    AuthType: choice.authType || "password",
    Secret: choice.secret,
  };
}

export function maskedPassword(password: string): string {
  return "•".repeat(password.length);
}
