// The interface's texts in seven languages. Each table is web/src/i18n/locales/<lang>/<ns>.json,
// a flat record of camelCase keys; a new file is a new namespace without any code change.
// Lookup order: the current language, English, the call's defaultValue, the key's own name.
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { invoke } from "../frame/bridge";
import { saveSetting } from "../frame/settings";

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "tr", name: "Türkçe" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "zh", name: "中文" },
  { code: "ar", name: "العربية" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];

const CODES: readonly string[] = LANGUAGES.map((l) => l.code);
const RTL_LANGUAGES: readonly string[] = ["ar"];

type Tables = Record<string, Record<string, Record<string, string>>>;

const modules = import.meta.glob<Record<string, string>>("./locales/*/*.json", { eager: true, import: "default" });

export function buildResources(files: Record<string, Record<string, string>>): Tables {
  const tables: Tables = {};
  for (const [file, table] of Object.entries(files)) {
    const match = /locales\/([^/]+)\/([^/]+)\.json$/.exec(file);
    if (!match) continue;
    const [, lang, ns] = match;
    (tables[lang] ??= {})[ns] = table;
  }
  return tables;
}

export const resources = buildResources(modules);
export const namespaces = Object.keys(resources.en ?? {});

// "de_AT" and "de-AT" are German; a language outside the seven, or nothing, is English.
export function normalizeLanguage(value: string | null | undefined): LanguageCode {
  if (!value) return "en";
  const code = value.toLowerCase().split("-")[0].split("_")[0];
  return (CODES.includes(code) ? code : "en") as LanguageCode;
}

export function isRtl(code: string): boolean {
  return RTL_LANGUAGES.includes(code);
}

export function applyDirection(code: string, doc: Document = document): void {
  doc.documentElement.dir = isRtl(code) ? "rtl" : "ltr";
  doc.documentElement.lang = code;
}

export const i18n: I18n = i18next.createInstance();

let initialized: Promise<void> | null = null;

// The layer starts at once in English, so that the first render already has texts; the
// stored language follows as soon as it is read.
void i18n.use(initReactI18next).init({
  resources,
  lng: "en",
  fallbackLng: "en",
  supportedLngs: [...CODES],
  ns: namespaces,
  defaultNS: "common",
  nsSeparator: ":",
  keySeparator: false,
  returnEmptyString: true,
  initAsync: false,
  interpolation: { escapeValue: false },
  // Without any text the call's defaultValue, else the key's own name without its namespace.
  parseMissingKeyHandler: (key: string, defaultValue?: string) => defaultValue ?? key.slice(key.lastIndexOf(":") + 1),
});

export async function setLanguage(language: LanguageCode): Promise<void> {
  await i18n.changeLanguage(language);
  applyDirection(language);
}

// Once per page: the stored `language`, else the web view's own language.
export function initI18n(): Promise<void> {
  if (initialized) return initialized;
  initialized = (async () => {
    let stored: string | null = null;
    try {
      const v = await invoke<string | null>("get_setting", { key: "language" });
      stored = typeof v === "string" ? v : null;
    } catch {
      stored = null;
    }
    const fromBrowser = typeof navigator !== "undefined" ? navigator.language : "";
    await setLanguage(normalizeLanguage(stored ?? fromBrowser));
  })();
  return initialized;
}

export async function changeLanguage(code: LanguageCode): Promise<void> {
  await setLanguage(code);
  saveSetting("language", code);
}

export function currentLanguage(): LanguageCode {
  return normalizeLanguage(i18n.language);
}
