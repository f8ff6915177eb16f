import { describe, expect, it } from "vitest";
import { AGENT_CATALOG } from "../services/agentCatalog";
import { contrastRatio, textOn } from "./contrast";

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
