import { describe, expect, it } from "vitest";
import { browserUrl, choosePorts, editRemotePort, editTunnelPort, tunnelLabel } from "./tunnels";

describe("the Browser panel's fields", () => {
  it.each([
    ["localhost:3000", "http://localhost:3000"],
    [" https://x ", "https://x"],
    ["http://y", "http://y"],
  ])("%j opens %s", (typed, url) => {
    expect(browserUrl(typed)).toBe(url);
  });

  it("keeps the tunnel port with the remote port until it is edited, and again after a choice", () => {
    let p = { remotePort: "5000", tunnelPort: "5000", mirror: true };
    p = editRemotePort(p, "8000");
    expect(p).toEqual({ remotePort: "8000", tunnelPort: "8000", mirror: true });
    p = editTunnelPort(p, "");
    p = editRemotePort(p, "9000");
    expect(p).toEqual({ remotePort: "9000", tunnelPort: "", mirror: false });
    expect(choosePorts(p)).toEqual({ remotePort: "9000", tunnelPort: "9000", mirror: true });
    expect(tunnelLabel({ local_port: 40001, remote_host: "h", remote_port: 9000 })).toBe("127.0.0.1:40001 → h:9000");
  });
});
