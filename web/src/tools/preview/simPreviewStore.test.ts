import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge, type SentInvoke } from "../../testSupport/fakeTransport";
import type { SimDeviceRow, SimHostProbe } from "./devices";
import { LOCAL_ROW, setPreviewClock, useSimPreviewStore } from "./simPreviewStore";
import type { SimPreviewStream } from "./SimPreviewStream";
import { ManualClock } from "./testClock";

const flush = async () => {
  for (let i = 0; i < 30; i++) await Promise.resolve();
};

const probe = (p: Partial<SimHostProbe>): SimHostProbe => ({
  uname: "Linux",
  isMac: false,
  adbAvailable: false,
  adbPath: null,
  adbError: "adb not found",
  idbAvailable: false,
  idbPath: null,
  idbError: "idb not found",
  devices: [],
  ...p,
});
const saved = (id: number, name: string, port: number) => ({
  id,
  uniqueId: `u${id}`,
  name,
  host: "127.0.0.1",
  port,
  username: "me",
  authType: "password",
  passphrase: "pw",
});
const initial = useSimPreviewStore.getState();

function core(answer: (c: SentInvoke) => { value: unknown } | { error: string } | undefined) {
  const { transport, client } = fakeBridge((c) => {
    if (c.cmd === "get_setting" || c.cmd === "save_setting" || c.cmd === "ssh_disconnect") return { value: null };
    return answer(c);
  });
  installBridge(client);
  return transport;
}

describe("device preview store", () => {
  let clock: ManualClock;
  beforeEach(() => {
    clock = new ManualClock();
    setPreviewClock(clock);
    useSimPreviewStore.setState({ ...initial, connections: [], hydrated: false });
  });
  afterEach(() => installBridge(null));

  it("searches the saved hosts, then This Device, and names what it skipped", async () => {
    const t = core((c) => {
      if (c.cmd === "get_ssh_connections") return { value: [saved(1, "linux box", 22), saved(2, "dead", 9)] };
      if (c.cmd === "ssh_connect")
        return (c.args.config as { port: number }).port === 22 ? { value: "sess-1" } : { error: "Connection refused" };
      if (c.cmd === "sim_preview_probe") return { value: probe({}) };
      return undefined;
    });
    await useSimPreviewStore.getState().hydrate();
    await flush();
    const s = useSimPreviewStore.getState();
    expect(s.connections.map((c) => c.uniqueId)).toEqual(["local", "u1", "u2"]);
    expect(s.status).toBe(
      "no Mac with adb or idb found among the saved connections or This Device — skipped: u1 (not a Mac); u2 (Connection refused). Pick one manually.",
    );
    expect(s.probing).toBe(false);
    expect(t.calls("ssh_disconnect").map((c) => c.args.sessionId)).toEqual(["sess-1"]);
    expect(t.calls("sim_preview_probe").map((c) => c.args.sshSessionId)).toEqual(["sess-1", "local"]);
  });

  it("gives up a connect after 12 s and disconnects the session that answers later", async () => {
    let late: (id: string) => void = () => {};
    const t = core((c) => {
      if (c.cmd === "ssh_connect") {
        return undefined;
      }
      return { value: null };
    });
    useSimPreviewStore.setState({ connections: [LOCAL_ROW, { ...saved(1, "slow", 22) }], connectionId: "u1" });
    const p = useSimPreviewStore.getState().ensureSession();
    await flush();
    clock.advance(12_000);
    await expect(p).rejects.toThrow("SSH connect to slow timed out after 12s");
    // The core answers the connect only now.
    const call = t.calls("ssh_connect")[0];
    late = (id) => t.deliver({ t: "reply", id: call.id, ok: true, value: id });
    late("sess-late");
    await flush();
    expect(t.calls("ssh_disconnect").map((c) => c.args.sessionId)).toEqual(["sess-late"]);
    expect(useSimPreviewStore.getState().sessionId).toBeNull();
  });

  it("boots a stopped emulator, polls every 2,500 ms until it is ready, then starts with the store's numbers", async () => {
    const avd: SimDeviceRow = {
      platform: "android",
      id: "avd:Pixel_7",
      name: "Pixel_7",
      detail: "AVD",
      state: "stopped",
      ready: false,
      emulator: true,
      avd: "Pixel_7",
    };
    let probes = 0;
    const t = core((c) => {
      if (c.cmd === "sim_preview_probe") {
        probes += 1;
        const ready = probes >= 3;
        return {
          value: probe({
            adbAvailable: true,
            adbPath: "/sdk/adb",
            devices: [ready ? { ...avd, id: "emulator-5554", state: "device", ready: true } : avd],
          }),
        };
      }
      if (c.cmd === "sim_preview_boot_device") return { value: null };
      return undefined;
    });
    useSimPreviewStore.setState({ connections: [LOCAL_ROW], connectionId: "local", sessionId: "local" });
    const starts: [string, Record<string, unknown>][] = [];
    const stream = {
      start: async (s: string, o: Record<string, unknown>) => void starts.push([s, o]),
    } as unknown as SimPreviewStream;
    const picking = useSimPreviewStore.getState().pickDevice(avd, "sim-a", stream);
    await flush();
    expect(t.calls("sim_preview_boot_device")[0].args).toEqual({
      udid: "avd:Pixel_7",
      sshSessionId: "local",
      platform: "android",
      avd: "Pixel_7",
    });
    expect(useSimPreviewStore.getState().status).toBe("booting Pixel_7…");
    for (const n of [1, 2]) {
      clock.advance(2_499);
      await flush();
      expect(probes).toBe(n - 1);
      clock.advance(1);
      await flush();
      expect(probes).toBe(n);
    }
    clock.advance(2_500);
    await picking;
    expect(starts).toEqual([
      [
        "local",
        {
          serial: "emulator-5554",
          platform: "android",
          adb: "/sdk/adb",
          idb: null,
          maxSize: 1280,
          videoBitRate: 4_000_000,
          maxFps: 30,
          control: true,
        },
      ],
    ]);
    const s = useSimPreviewStore.getState();
    expect(s.attachedViewerId).toBe("sim-a");
    expect(s.activeViewerId).toBe("sim-a");
    expect(s.bootingUdids).toEqual({});
    expect(s.status).toBeNull();
  });

  it("says a boot that never finishes, and starts nothing", async () => {
    const sim: SimDeviceRow = {
      platform: "ios",
      id: "U1",
      name: "iPhone 15",
      detail: "iOS 17",
      state: "Shutdown",
      ready: false,
      emulator: true,
    };
    core((c) =>
      c.cmd === "sim_preview_probe" ? { value: probe({ idbAvailable: true, devices: [sim] }) } : { value: null },
    );
    useSimPreviewStore.setState({ connections: [LOCAL_ROW], connectionId: "local", sessionId: "local" });
    let started = false;
    const picking = useSimPreviewStore
      .getState()
      .pickDevice(sim, "sim-b", { start: async () => void (started = true) } as unknown as SimPreviewStream);
    for (let i = 0; i < 61; i++) {
      await flush();
      clock.advance(2_500);
    }
    await picking;
    expect(started).toBe(false);
    expect(useSimPreviewStore.getState().status).toBe("iPhone 15 did not finish booting — check the host");
  });
});
