// The Browser panel's small rules: how a typed address is opened, how the two port fields follow
// each other, and how a tunnel is shown.
export interface Tunnel {
  tunnel_id: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  session_id: string;
}

export interface PortPair {
  remotePort: string;
  tunnelPort: string;
  // The tunnel port follows the remote port until it is edited by hand.
  mirror: boolean;
}

export function browserUrl(text: string): string {
  const t = text.trim();
  return t.startsWith("http://") || t.startsWith("https://") ? t : `http://${t}`;
}

export function choosePorts(p: PortPair): PortPair {
  return { ...p, tunnelPort: p.remotePort, mirror: true };
}

export function editRemotePort(p: PortPair, value: string): PortPair {
  return { remotePort: value, tunnelPort: p.mirror ? value : p.tunnelPort, mirror: p.mirror };
}

export function editTunnelPort(p: PortPair, value: string): PortPair {
  return { ...p, tunnelPort: value, mirror: false };
}

export function tunnelLabel(t: Pick<Tunnel, "local_port" | "remote_host" | "remote_port">): string {
  return `127.0.0.1:${t.local_port} → ${t.remote_host}:${t.remote_port}`;
}
