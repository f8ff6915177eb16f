import { describe, expect, it } from "vitest";
import {
  chooseEntry,
  compactNumber,
  contextLimit,
  estimateContextLimit,
  foldByEffort,
  gauge,
  matchModel,
  modelGroups,
  modelRuleChoice,
  offeredVariants,
  shownModelLabel,
  splitTypedModel,
} from "./models";

const ids = (...list: string[]) => list.map((id) => ({ id, displayName: id }));

describe("folding models by reasoning effort", () => {
  it("folds m-low and m-high into one entry m; choosing it without a variant takes low", () => {
    const [entry, ...rest] = foldByEffort(ids("m-low", "m-high"));
    expect(rest).toEqual([]);
    expect(entry).toMatchObject({ base: "m", efforts: ["low", "high"], byEffort: { low: "m-low", high: "m-high" } });
    expect(chooseEntry(entry, "")).toEqual({ model: "m", variant: "low" });
    expect(chooseEntry(entry, "high")).toEqual({ model: "m", variant: "high" });
  });

  it.each([
    ["a lone m-high stays a model of its own", ids("m-high"), { base: "m", singleId: "m-high", efforts: [] }],
    [
      "efforts sort low, medium, high and medium is the default",
      ids("x-HIGH", "x-medium", "x-low"),
      { base: "x", efforts: ["low", "medium", "high"] },
    ],
  ])("%s", (_, models, want) => {
    expect(foldByEffort(models)[0]).toMatchObject(want);
  });

  it("labels an entry by its first model without the effort word, in order of first appearance", () => {
    const e = foldByEffort([
      { id: "b", displayName: "B" },
      { id: "g-high", displayName: "GPT 5 (High)" },
      { id: "g-low", displayName: "GPT 5 (low)" },
    ]);
    expect(e.map((x) => x.label)).toEqual(["B", "GPT 5"]);
    expect(chooseEntry(e[0], "high")).toEqual({ model: "b", variant: "" });
    expect(chooseEntry(foldByEffort(ids("z-low", "z-medium"))[0], "")).toEqual({ model: "z", variant: "medium" });
  });

  it.each([
    ["gpt-5-high unknown to a list keeps the whole text", "gpt-5-high", ["a"], { model: "gpt-5-high", variant: null }],
    ["gpt-5-high splits with no list", " gpt-5-high ", [], { model: "gpt-5", variant: "high" }],
    ["gpt-5-high splits when the list holds it", "gpt-5-high", ["gpt-5-high"], { model: "gpt-5", variant: "high" }],
    ["no effort ending, nothing to split", "sonnet", [], { model: "sonnet", variant: null }],
  ])("typed: %s", (_, typed, known, want) => {
    expect(splitTypedModel(typed, known)).toEqual(want);
  });
});

describe("the model list's groups", () => {
  const panel = [
    { provider: "opencode", models: [{ id: "opencode-go/kimi" }, { id: "go/glm" }, { id: "zen-b" }, { id: "zen-a" }] },
    { provider: "openai", Models: [{ id: "gpt-b" }, { id: "gpt-free" }, { name: "gpt-a" }] },
    { provider: "empty", models: [] },
  ];

  it("splits the panel's OpenCode into Go and Zen and puts free models first elsewhere", () => {
    const g = modelGroups([], panel, false);
    expect(g.map((x) => [x.provider, x.realProvider])).toEqual([
      ["OpenCode Go", "opencode"],
      ["OpenCode Zen", "opencode"],
      ["openai", "openai"],
    ]);
    expect(g[2].models.map((m) => m.id)).toEqual(["gpt-free", "gpt-a", "gpt-b"]);
  });

  it("puts OpenCode's own local groups first and drops the panel's groups of the same names", () => {
    const local = [
      { id: "opencode/zeta", name: "zeta", provider: "opencode" },
      { id: "opencode/alpha", name: "alpha", provider: "opencode" },
      { id: "anthropic/claude", provider: "anthropic" },
    ];
    const g = modelGroups(local, panel, false);
    expect(g.map((x) => x.provider)).toEqual(["OpenCode Zen", "Claude Code", "openai"]);
    expect(g[0].models.map((m) => m.id)).toEqual(["opencode/alpha", "opencode/zeta"]);
  });

  it("adds other local models to the panel's groups without doubles, or as new groups at the end", () => {
    const local = [
      { id: "gpt-b", provider: "openai" },
      { id: "gpt-c", provider: "openai" },
      { id: "llama", provider: "ollama" },
    ];
    const g = modelGroups(local, panel.slice(1), false);
    expect(g.map((x) => x.provider)).toEqual(["openai", "ollama"]);
    expect(g[0].models.map((m) => m.id).sort()).toEqual(["gpt-a", "gpt-b", "gpt-c", "gpt-free"]);
  });

  it("puts free first when asked, and searches names, ids and group names", () => {
    const local = [
      { id: "a/paid", name: "paid", provider: "x" },
      { id: "a/free-one", name: "free-one", provider: "x" },
    ];
    expect(modelGroups(local, [], true)[0].models.map((m) => m.id)).toEqual(["a/free-one", "a/paid"]);
    expect(modelGroups(local, [], false, "PAID")[0].models.map((m) => m.id)).toEqual(["a/paid"]);
    expect(modelGroups(local, [], false, "x")[0].models).toHaveLength(2);
    expect(modelGroups(local, [], false, "nothing")).toEqual([]);
  });

  it("names the chosen model by its folded entry, else its display name, else its id", () => {
    const g = modelGroups(
      [
        { id: "m-low", name: "M (low)", provider: "p" },
        { id: "m-high", name: "M (high)", provider: "p" },
        { id: "solo", name: "Solo One", provider: "p" },
      ],
      [],
      false,
    );
    expect(shownModelLabel("m", g, "Model")).toBe("M");
    expect(shownModelLabel("m-high", g, "Model")).toBe("M");
    expect(shownModelLabel("gone", g, "Model")).toBe("gone");
    expect(shownModelLabel("", g, "Model")).toBe("Model");
    expect(offeredVariants("m", [], g)).toEqual(["low", "high"]);
    expect(offeredVariants("solo", [{ id: "solo", variants: ["max"] }], g)).toEqual(["max"]);
  });
});

describe("the model rule", () => {
  const models = [{ id: "anthropic/claude-sonnet-4" }, { id: "opencode/Big-Pickle" }, { id: "x/gpt-5-high" }];
  it.each([
    ["exact", "anthropic/claude-sonnet-4", undefined, "anthropic/claude-sonnet-4"],
    ["with the provider", "claude-sonnet-4", "anthropic", "anthropic/claude-sonnet-4"],
    ["without OpenCode's prefix, any case", "opencode-go/big-pickle", undefined, "opencode/Big-Pickle"],
    ["by its ending", "CLAUDE-SONNET-4", undefined, "anthropic/claude-sonnet-4"],
    ["nothing", "other", undefined, null],
    ["blank", "  ", undefined, null],
  ])("%s", (_, name, provider, want) => {
    expect(matchModel(name, models, provider)?.id ?? null).toBe(want);
  });

  it("saves the entry's provider and splits a known effort id", () => {
    expect(modelRuleChoice("x/gpt-5-high", ["x/gpt-5-high"], "y")).toEqual({
      provider: "x",
      model: "x/gpt-5",
      variant: "high",
    });
    expect(modelRuleChoice("plain", ["plain"], "keep")).toEqual({ provider: "keep", model: "plain", variant: null });
  });
});

describe("numbers and the context gauge", () => {
  it.each([
    [999, "999"],
    [1_234, "1K"],
    [99_400, "99K"],
    [123_456, "123.5K"],
    [200_000, "200K"],
    [1_000_000, "1M"],
    [1_250_000, "1.3M"],
  ])("%d reads %s", (n, text) => {
    expect(compactNumber(n)).toBe(text);
  });

  it.each([
    ["gemini-2.5-pro", 1_000_000],
    ["qwen3-coder", 1_000_000],
    ["claude-opus-4-1m", 1_000_000],
    ["claude-opus-41m", 200_000],
    ["claude-sonnet", 200_000],
    ["gpt-4o-mini", 128_000],
    ["something", 200_000],
  ])("estimates %s at %d", (name, want) => {
    expect(estimateContextLimit(name)).toBe(want);
  });

  it("prefers the listed limit, then the estimate of the chosen model, then the usage's model", () => {
    expect(contextLimit("p/m", [{ id: "p/m", context_limit: 64_000 }])).toBe(64_000);
    expect(contextLimit("", [{ id: "q/deepseek", context_limit: 50_000 }], "other/deepseek")).toBe(50_000);
    expect(contextLimit("", [], "")).toBeNull();
  });

  it.each([
    [170_000, 200_000, 85, "#ef4444"],
    [120_000, 200_000, 60, "#f59e0b"],
    [10_000, 200_000, 5, "var(--accent)"],
    [10_000, null, 0, "var(--muted-foreground)"],
    [900_000, 100, 100, "#ef4444"],
  ])("%d of %s is %d%%", (used, limit, pct, color) => {
    expect(gauge(used, limit)).toEqual({ pct, color });
  });
});
