// The page's device class and the switches that follow from it. Phones and tablets reach the
// machine only through SSH and the control panel, so local-only features are off there.
import { useSyncExternalStore } from "react";
import { readWebStorage, WEB_STORAGE_KEYS } from "./webStorage";

export interface DeviceEnvironment {
  userAgent: string;
  platform: string;
  maxTouchPoints: number;
  hasTouch: boolean;
  width: number;
  height: number;
}

export type DeviceType = "desktop" | "tablet" | "phone";

export interface DeviceInfo {
  type: DeviceType;
  isMobile: boolean;
  isTablet: boolean;
  isDesktop: boolean;
  isTouch: boolean;
  width: number;
  height: number;
  canUseLocalPTY: boolean;
  canUseSSHLocal: boolean;
  canUseSFTP: boolean;
  canUseFileExplorer: boolean;
  canUseSignalR: boolean;
}

export interface FeatureFlags {
  agenticChat: boolean;
  terminalLocalPty: boolean;
  terminalSsh: boolean;
  terminalPandrelSignalR: boolean;
  projects: boolean;
  gitChanges: "all" | "ssh-only";
  remoteAccess: boolean;
  browser: boolean;
  scheduledTasks: boolean;
  aiServices: boolean;
  mcp: "local+ssh" | "ssh-only";
  crossAi: boolean;
}

const TABLET_MIN_WIDTH = 768;

function isAppleMobile(env: DeviceEnvironment): boolean {
  // iPadOS presents itself as a Mac; only the touch points give it away.
  return /iPad|iPhone|iPod/.test(env.userAgent) || (env.platform === "MacIntel" && env.maxTouchPoints > 1);
}

export function computeDeviceInfo(env: DeviceEnvironment): DeviceInfo {
  let type: DeviceType = "desktop";
  if (isAppleMobile(env) || /Android/i.test(env.userAgent)) {
    type = env.width >= TABLET_MIN_WIDTH && env.hasTouch ? "tablet" : "phone";
  }
  const desktop = type === "desktop";
  return {
    type,
    isMobile: !desktop,
    isTablet: type === "tablet",
    isDesktop: desktop,
    isTouch: env.hasTouch,
    width: env.width,
    height: env.height,
    canUseLocalPTY: desktop,
    canUseSSHLocal: desktop,
    canUseSFTP: desktop,
    canUseFileExplorer: desktop,
    canUseSignalR: true,
  };
}

// `pandrelTerminals` is the web-storage opt-in "velKorPandrelTerminals" = "1".
export function computeFeatureFlags(info: DeviceInfo, pandrelTerminals: boolean): FeatureFlags {
  const desktopOnly = info.isDesktop && !info.isMobile && !info.isTablet;
  return {
    agenticChat: true,
    terminalLocalPty: desktopOnly,
    terminalSsh: true,
    terminalPandrelSignalR: desktopOnly || pandrelTerminals,
    projects: true,
    gitChanges: desktopOnly ? "all" : "ssh-only",
    remoteAccess: true,
    browser: desktopOnly,
    scheduledTasks: true,
    aiServices: true,
    mcp: desktopOnly ? "local+ssh" : "ssh-only",
    crossAi: true,
  };
}

export function readDeviceEnvironment(win: Window = window): DeviceEnvironment {
  return {
    userAgent: win.navigator.userAgent,
    platform: win.navigator.platform,
    maxTouchPoints: win.navigator.maxTouchPoints ?? 0,
    hasTouch: "ontouchstart" in win,
    width: win.innerWidth,
    height: win.innerHeight,
  };
}

export function currentDeviceInfo(): DeviceInfo {
  return computeDeviceInfo(readDeviceEnvironment());
}

export function pandrelTerminalsEnabled(): boolean {
  return readWebStorage(WEB_STORAGE_KEYS.pandrelTerminals) === "1";
}

export function currentFeatureFlags(): FeatureFlags {
  return computeFeatureFlags(currentDeviceInfo(), pandrelTerminalsEnabled());
}

// A snapshot that keeps its identity until something in it changes, as React's external-store
// hook requires.
let snapshot: DeviceInfo | null = null;

function sameInfo(a: DeviceInfo, b: DeviceInfo): boolean {
  return (Object.keys(a) as (keyof DeviceInfo)[]).every((k) => a[k] === b[k]);
}

function getSnapshot(): DeviceInfo {
  const fresh = currentDeviceInfo();
  if (!snapshot || !sameInfo(snapshot, fresh)) snapshot = fresh;
  return snapshot;
}

export function subscribeDeviceInfo(onChange: () => void): () => void {
  window.addEventListener("resize", onChange);
  return () => window.removeEventListener("resize", onChange);
}

export function useDeviceInfo(): DeviceInfo {
  return useSyncExternalStore(subscribeDeviceInfo, getSnapshot);
}

export function useFeatureFlags(): FeatureFlags {
  const info = useDeviceInfo();
  return computeFeatureFlags(info, pandrelTerminalsEnabled());
}
