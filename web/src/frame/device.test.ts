import { afterEach, describe, expect, it, vi } from "vitest";
import {
  computeDeviceInfo,
  computeFeatureFlags,
  currentFeatureFlags,
  type DeviceEnvironment,
  pandrelTerminalsEnabled,
} from "./device";

const DESKTOP_UA =
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
const IPAD_UA =
  "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148";
const MAC_UA = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const ANDROID_UA = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Mobile";

const env = (over: Partial<DeviceEnvironment>): DeviceEnvironment => ({
  userAgent: DESKTOP_UA,
  platform: "Linux x86_64",
  maxTouchPoints: 0,
  hasTouch: false,
  width: 1280,
  height: 800,
  ...over,
});

describe("DeviceInfo and FeatureFlags", () => {
  const cases: [string, DeviceEnvironment, Partial<ReturnType<typeof computeDeviceInfo>>][] = [
    ["plain desktop", env({}), { type: "desktop", isDesktop: true, isMobile: false, canUseLocalPTY: true }],
    [
      "iPad at 800 px with touch",
      env({ userAgent: IPAD_UA, platform: "iPad", hasTouch: true, maxTouchPoints: 5, width: 800 }),
      { type: "tablet", isTablet: true, isMobile: true, isDesktop: false, canUseLocalPTY: false },
    ],
    [
      "iPad at 800 px without touch support",
      env({ userAgent: IPAD_UA, platform: "iPad", width: 800 }),
      { type: "phone" },
    ],
    ["iPad narrower than 768 px", env({ userAgent: IPAD_UA, hasTouch: true, width: 767 }), { type: "phone" }],
    [
      "MacIntel with 5 touch points (iPadOS)",
      env({ userAgent: MAC_UA, platform: "MacIntel", maxTouchPoints: 5, hasTouch: true, width: 1024 }),
      { type: "tablet" },
    ],
    [
      "MacIntel with one touch point is a Mac",
      env({ userAgent: MAC_UA, platform: "MacIntel", maxTouchPoints: 1, width: 1024 }),
      { type: "desktop" },
    ],
    [
      "Android phone at 400 px",
      env({ userAgent: ANDROID_UA, hasTouch: true, maxTouchPoints: 5, width: 400, height: 850 }),
      {
        type: "phone",
        isMobile: true,
        isTablet: false,
        canUseSFTP: false,
        canUseSignalR: true,
        width: 400,
        height: 850,
      },
    ],
  ];

  it.each(cases)("%s", (_name, environment, expected) => {
    expect(computeDeviceInfo(environment)).toMatchObject(expected);
  });

  it("switches local features off on a tablet and keeps the shared ones", () => {
    const tablet = computeDeviceInfo(env({ userAgent: IPAD_UA, hasTouch: true, maxTouchPoints: 5, width: 800 }));
    expect(computeFeatureFlags(tablet, false)).toEqual({
      agenticChat: true,
      terminalLocalPty: false,
      terminalSsh: true,
      terminalPandrelSignalR: false,
      projects: true,
      gitChanges: "ssh-only",
      remoteAccess: true,
      browser: false,
      scheduledTasks: true,
      aiServices: true,
      mcp: "ssh-only",
      crossAi: true,
    });
    expect(computeFeatureFlags(tablet, true).terminalPandrelSignalR).toBe(true);
    const desktop = computeFeatureFlags(computeDeviceInfo(env({})), false);
    expect(desktop).toMatchObject({
      terminalLocalPty: true,
      terminalPandrelSignalR: true,
      gitChanges: "all",
      mcp: "local+ssh",
      browser: true,
    });
  });

  describe("the web-storage opt-in velKorPandrelTerminals", () => {
    afterEach(() => {
      vi.restoreAllMocks();
      localStorage.clear();
    });

    it.each([
      [null, false],
      ["1", true],
      ["true", false],
      ["0", false],
    ])("%s turns it on: %s", (stored, on) => {
      if (stored !== null) localStorage.setItem("velKorPandrelTerminals", stored);
      expect(pandrelTerminalsEnabled()).toBe(on);
    });

    it("counts unavailable storage as empty", () => {
      vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
        throw new DOMException("denied", "SecurityError");
      });
      expect(pandrelTerminalsEnabled()).toBe(false);
      expect(currentFeatureFlags().agenticChat).toBe(true);
    });
  });
});
