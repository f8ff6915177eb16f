import { describe, expect, it } from "vitest";
import {
  formatCost,
  formatDuration,
  formatSpeed,
  modelPillLabel,
  resultDuration,
  runStatsLine,
  statsFromLiveTurn,
  statsModelLabel,
  thoughtTime,
} from "./formats";
import { codePointLength, cutCodePoints, ellipsize } from "./text";

describe("figures", () => {
  it.each([
    [0, null],
    [-5, null],
    [NaN, null],
    [1234, "1.2s"],
    [59_940, "59.9s"],
    [60_000, "1m 0s"],
    [125_900, "2m 5s"],
  ])("duration %s ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [0, null],
    [42.26, "42.3 tok/s"],
  ])("speed %s reads %s", (v, text) => {
    expect(formatSpeed(v)).toBe(text);
  });

  it.each([
    [-1, null],
    [NaN, null],
    [0, "$0"],
    [0.004, "$0.004"],
    [0.01, "$0.01"],
    [1.234, "$1.23"],
  ])("cost %s reads %s", (v, text) => {
    expect(formatCost(v)).toBe(text);
  });

  it.each([
    [0, 400, "0.4s"],
    [0, 999, "1.0s"],
    [0, 1000, "1s"],
    [0, 2600, "3s"],
  ])("reasoning from %i to %i took %s", (a, b, text) => {
    expect(thoughtTime(a, b)).toBe(text);
  });

  it.each([
    [9.876, "9.88s"],
    [12.34, "12.3s"],
  ])("result duration %s reads %s", (s, text) => {
    expect(resultDuration(s)).toBe(text);
  });
});

describe("model names", () => {
  it.each([
    ["anthropic/claude-opus-4", "Claude Opus 4"],
    ["openai/gpt-5_mini", "GPT 5 Mini"],
    ["deepseek-v3 chat", "DeepSeek V3 Chat"],
    ["glm-4.6", "GLM 4.6"],
  ])("statistics name %s as %s", (model, label) => {
    expect(statsModelLabel(model)).toBe(label);
  });

  it.each([
    ["opencode/claude-sonnet-4", "Claude Sonnet4"],
    ["opencode-go/kimi-k2", "Kimi K2"],
    ["qwen3:8b", "Qwen3:8B"],
    ["llama3:latest", "Llama3"],
    ["gpt-oss:120b-cloud", "GPT Oss:120b Cloud"],
    ["deepseek-r1:cloud", "DeepSeek R1 (Cloud)"],
    ["glm-4.6", "GLM4.6"],
    ["gemma_3-latest", "Gemma 3"],
  ])("pill names %s as %s", (model, label) => {
    expect(modelPillLabel(model)).toBe(label);
  });
});

describe("statistics line", () => {
  it("joins mode, model, duration, speed, context and cost", () => {
    expect(
      runStatsLine({
        mode: "plan",
        model: "claude-opus-4",
        durationMs: 3200,
        tokPerSec: 51.23,
        contextTokens: 12_345,
        contextPercent: 6.2,
        cost: 0.0123,
      }),
    ).toBe("Plan · Claude Opus 4 · 3.2s · 51.2 tok/s · 12.3K (6%) · $0.01");
    expect(runStatsLine({ mode: "build", model: "m", durationMs: 1000, tokPerSec: 1, contextTokens: 999 })).toBe(
      "Build · M · 1.0s · 1.0 tok/s · 999",
    );
  });

  it.each([
    [{ model: "m", durationMs: 1, tokPerSec: 1 }],
    [{ mode: "build", durationMs: 1, tokPerSec: 1 }],
    [{ mode: "build", model: "m", tokPerSec: 1 }],
    [{ mode: "build", model: "m", durationMs: 1 }],
  ])("draws nothing without all four of mode, model, duration and speed: %j", (input) => {
    expect(runStatsLine(input)).toBeNull();
  });

  it("times a finished live turn and leaves a running one without speed", () => {
    expect(
      statsFromLiveTurn({ mode: "build", model: "m", startedAt: 1000, endedAt: 3000, tokensOut: 100 }),
    ).toMatchObject({ durationMs: 2000, tokPerSec: 50 });
    expect(runStatsLine(statsFromLiveTurn({ mode: "build", model: "m", startedAt: 1000, tokensOut: 100 }))).toBeNull();
  });
});

describe("cuts count code points", () => {
  it.each([
    ["😀😀😀", 2, "😀😀"],
    ["ab😀c", 3, "ab😀"],
    ["abc", 5, "abc"],
  ])("%s cut to %i is %s", (text, n, cut) => {
    expect(cutCodePoints(text, n)).toBe(cut);
  });

  it("counts and ellipsizes by code points", () => {
    expect(codePointLength("a😀b")).toBe(3);
    expect(ellipsize("😀".repeat(61), 60)).toBe(`${"😀".repeat(60)}…`);
    expect(ellipsize("😀".repeat(60), 60)).toBe("😀".repeat(60));
  });
});
