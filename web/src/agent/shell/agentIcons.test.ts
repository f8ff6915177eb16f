import { existsSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { AGENT_CATALOG } from "../../services/agentCatalog";
import { agentIconSource } from "./agentIcons";

const publicDir = join(__dirname, "..", "..", "..", "public");

describe("agent icons", () => {
  it.each([
    ["opencode", "light", "/opencode-logo-light.svg"],
    ["opencode", "dark", "/opencode-logo-dark.svg"],
    ["cursor-agent", "dark", "/cursor-dark.svg"],
    ["goose", "light", "/goose-light.png"],
    ["claude", "dark", "/claude.svg"],
    ["antigravity", "light", "/engines/antigravity/icon-512.png"],
  ] as const)("%s on a %s theme shows %s", (agent, theme, src) => {
    expect(agentIconSource(agent, theme)).toMatchObject({ kind: "image", src });
  });

  it("turns only Copilot's logo white on a dark theme, and draws Cline and Crush as paths in their colours", () => {
    expect(
      AGENT_CATALOG.filter(
        (a) =>
          agentIconSource(a.key, "dark")?.kind === "image" &&
          (agentIconSource(a.key, "dark") as { invertOnDark: boolean }).invertOnDark,
      ).map((a) => a.key),
    ).toEqual(["copilot"]);
    expect(agentIconSource("cline", "light")).toMatchObject({ kind: "path", fill: "#18181B" });
    expect(agentIconSource("cline", "dark")).toMatchObject({ kind: "path", fill: "#FFFFFF" });
    expect(agentIconSource("crush", "dark")).toMatchObject({ kind: "path", fill: "#F43F5E" });
    expect(agentIconSource("subagent", "dark")).toBeNull();
  });

  it("finds every logo it names among the files of public/", () => {
    for (const a of AGENT_CATALOG) {
      for (const theme of ["light", "dark"] as const) {
        const s = agentIconSource(a.key, theme);
        if (s?.kind === "image") expect(existsSync(join(publicDir, s.src)), s.src).toBe(true);
      }
    }
  });
});
