import { describe, expect, it } from "vitest";
import { AGENT_CATALOG } from "../services/agentCatalog";
import { contrastRatio, readableOn, textOn } from "./contrast";
import { THEME_FAMILIES } from "./themes";

describe("contrast", () => {
  it.each([
    ["#ffffff", "#000000", 21],
    ["#777777", "#ffffff", 4.48],
    ["#7c3aed", "#ffffff", 5.7],
  ])("%s on %s is %s:1", (a, b, ratio) => {
    expect(contrastRatio(a, b)).toBeCloseTo(ratio, 1);
  });

  // The agents' badges carry their initial on the agent's colour.
  it.each([...AGENT_CATALOG.map((a) => [a.name, a.color]), ["an unknown agent", "#6b7280"]])(
    "the badge of %s (%s) reads at 4.5:1 or more",
    (_name, color) => {
      expect(contrastRatio(textOn(color), color)).toBeGreaterThanOrEqual(4.5);
    },
  );
});

describe("readableOn", () => {
  it.each([
    ["#7c3aed", ["#0a0a0a", "#000000"]],
    ["#7c3aed", ["#ffffff"]],
    ["#22c55e", ["#ffffff", "#f5f5f5"]],
    ["#171717", ["#000000"]],
    ["#3b82f6", ["#1e1e1e"]],
  ])("%s on %j reads at 4.5:1 or more", (colour, backgrounds) => {
    const c = readableOn(colour, backgrounds);
    for (const b of backgrounds) expect(contrastRatio(c, b)).toBeGreaterThanOrEqual(4.5);
  });

  it("keeps a colour that reads already", () => {
    expect(readableOn("#7c3aed", ["#ffffff"])).toBe("#7c3aed");
  });

  // Every agent's name in every theme, on the page and on the sidebar colour.
  it("every agent's name reads in every theme", () => {
    for (const family of THEME_FAMILIES) {
      for (const theme of [family.dark, family.light]) {
        const grounds = [theme.colors.background, theme.colors.sidebar];
        for (const a of AGENT_CATALOG) {
          const c = readableOn(a.color, grounds);
          for (const g of grounds)
            expect(contrastRatio(c, g), `${a.name} on ${theme.name} ${g}`).toBeGreaterThanOrEqual(4.5);
        }
      }
    }
  });
});
