import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import { fakeBridge } from "../testSupport/fakeTransport";
import { changeLanguage, i18n, initI18n, LANGUAGES, normalizeLanguage, resources, setLanguage } from ".";

describe("language codes", () => {
  it.each([
    ["pt-BR", "en"],
    ["de_AT", "de"],
    ["de-AT_x", "de"],
    ["ZH-hans", "zh"],
    ["ar", "ar"],
    ["", "en"],
    [null, "en"],
    ["klingon", "en"],
  ])("%j becomes %s", (value, code) => {
    expect(normalizeLanguage(value)).toBe(code);
  });
});

describe("lookup", () => {
  afterEach(async () => {
    installBridge(null);
    await setLanguage("en");
  });

  it("falls back to English, then the defaultValue, then the key's own name", async () => {
    await setLanguage("es");
    expect(i18n.t("settings:language")).toBe("Idioma");
    // The About view's back button is named only in English and Turkish.
    expect(i18n.t("about:back")).toBe("Back");
    expect(i18n.t("settings:noSuchKey", { defaultValue: "Fallback" })).toBe("Fallback");
    expect(i18n.t("settings:noSuchKey")).toBe("noSuchKey");
  });

  it("inserts values without escaping them", () => {
    expect(i18n.t("common:errorMessage", { message: "<b>&</b>" })).toBe("Error: <b>&</b>");
  });

  it("reads the stored language once and turns the page right to left for Arabic only", async () => {
    const { transport, client } = fakeBridge((call) => {
      if (call.cmd === "get_setting") return { value: "ar" };
      if (call.cmd === "save_setting") return { value: null };
      return undefined;
    });
    installBridge(client);
    await initI18n();
    expect(i18n.language).toBe("ar");
    expect(document.documentElement.dir).toBe("rtl");
    await changeLanguage("fr");
    expect(document.documentElement.dir).toBe("ltr");
    expect(i18n.t("sidebar:settings")).toBe("Paramètres");
    expect(transport.calls("save_setting").map((c) => c.args)).toEqual([{ key: "language", value: "fr" }]);
  });
});

describe("translation tables", () => {
  const placeholders = (text: string) => [...text.matchAll(/{{\s*(\w+)\s*}}/g)].map((m) => m[1]).sort();

  it("has a table for every language and no key outside the English table", () => {
    expect(Object.keys(resources).sort()).toEqual(LANGUAGES.map((l) => l.code).sort());
    const en = resources.en;
    for (const { code } of LANGUAGES) {
      for (const [ns, table] of Object.entries(resources[code])) {
        expect(en[ns], `${code}/${ns}`).toBeDefined();
        for (const [key, text] of Object.entries(table)) {
          // Plural forms of other languages map onto the English key's base.
          const base = key.replace(/_(zero|one|two|few|many|other)$/, "_other");
          expect(en[ns][key] ?? en[ns][base], `${code} ${ns}:${key}`).toBeDefined();
          const english = placeholders(en[ns][key] ?? en[ns][base]);
          // A plural form may spell its number out ("two tabs"); any other text keeps every value.
          if (key !== base || /_other$/.test(key)) {
            expect(english, `${code} ${ns}:${key}`).toEqual(expect.arrayContaining(placeholders(text)));
          } else {
            expect(placeholders(text), `${code} ${ns}:${key}`).toEqual(english);
          }
        }
      }
    }
  });
});
