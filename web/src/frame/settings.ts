// Interface settings are rows of the core's settings table: a camelCase key and a text value.
// Views change their state first and save afterwards; a save that fails is of no consequence,
// and a row that is missing, unreadable or unparsable leaves the built-in default.
import { invoke } from "./bridge";

// A parser answers undefined (or throws) for text it does not accept.
export type SettingParser<T> = (text: string) => T | undefined;

export async function loadSetting<T>(key: string, parse: SettingParser<T>, fallback: T): Promise<T> {
  let text: unknown;
  try {
    text = await invoke<string | null>("get_setting", { key });
  } catch {
    return fallback;
  }
  if (typeof text !== "string") return fallback;
  try {
    const value = parse(text);
    return value === undefined ? fallback : value;
  } catch {
    return fallback;
  }
}

// Flags become "true"/"false", numbers their decimal text, lists and records JSON text.
export function encodeSetting(value: string | number | boolean | object): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

export function saveSetting(key: string, value: string | number | boolean | object): void {
  invoke("save_setting", { key, value: encodeSetting(value) }).catch(() => {});
}

// Only for retiring a legacy row.
export function deleteSetting(key: string): Promise<void> {
  return invoke<void>("delete_setting", { key });
}

export const parseText: SettingParser<string> = (text) => text;

export const parseBool: SettingParser<boolean> = (text) =>
  text === "true" ? true : text === "false" ? false : undefined;

// The few keys stored as "1"/"0".
export const parseFlag01: SettingParser<boolean> = (text) => (text === "1" ? true : text === "0" ? false : undefined);

export const parseInteger: SettingParser<number> = (text) => {
  const trimmed = text.trim();
  if (!/^[-+]?\d+$/.test(trimmed)) return undefined;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) ? n : undefined;
};

export const parseNumber: SettingParser<number> = (text) => {
  if (text.trim() === "") return undefined;
  const n = Number(text);
  return Number.isFinite(n) ? n : undefined;
};

export function parseJson<T = unknown>(text: string): T | undefined {
  return JSON.parse(text) as T;
}

export const parseJsonArray: SettingParser<unknown[]> = (text) => {
  const v: unknown = JSON.parse(text);
  return Array.isArray(v) ? v : undefined;
};

export const parseJsonObject: SettingParser<Record<string, unknown>> = (text) => {
  const v: unknown = JSON.parse(text);
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
};
