import { describe, expect, it } from "vitest";
import {
  agentChoices,
  agentCounters,
  agentMatches,
  agentSave,
  agentsFrom,
  agentSubtitle,
  descriptorsFrom,
  editableSettings,
  keptSelection,
  maxTokensOf,
  modelMatches,
  normalizeModel,
  providerEntries,
  settingsMapFrom,
  settingsSaveBody,
  zeroCosts,
  isUnauthorizedText,
} from "./aiAdmin";

const DESCRIPTORS = descriptorsFrom({
  returnObject: [
    {
      formField: "openAiSettings",
      providerName: "OpenAI",
      displayName: "OpenAI",
      nestedGroups: [
        { name: "azure", label: "Azure", fields: [{ name: "deployment", label: "Deployment", type: "text" }] },
      ],
    },
    { formField: "anthropicSettings", providerName: "Anthropic", displayName: "Anthropic" },
    { formField: "ollamaSettings", providerName: "Ollama", displayName: "Ollama" },
  ],
});

describe("provider settings", () => {
  it("are found under the provider name, else the form key, and saved under the provider name", () => {
    const stored = settingsMapFrom({
      data: {
        OpenAI: { isActive: false, models: [] },
        anthropicSettings: { isActive: true, apiKey: "k", models: [{ name: "claude-x" }] },
      },
    });
    const edited = editableSettings(DESCRIPTORS, stored);
    expect(Object.keys(edited)).toEqual(["OpenAI", "Anthropic"]);
    const body = settingsSaveBody(DESCRIPTORS, edited);
    expect(Object.keys(body)).toEqual(["OpenAI", "Anthropic"]);
    expect(body.Anthropic).toMatchObject({ provider: "Anthropic", isActive: true, apiKey: "k" });
    expect(body.Anthropic.models).toEqual([
      { name: "claude-x", id: "claude-x", types: [2], hidden: false, cost: zeroCosts() },
    ]);
  });

  it("a model's id is its name, or its id when the name was cleared; its own cost and types stay", () => {
    const cost = { textInputCost: 1 };
    const body = settingsSaveBody(DESCRIPTORS, {
      OpenAI: {
        models: [
          { id: "old", name: "new-name", types: [1, 3], cost },
          { id: "kept-id", name: "", types: [] },
        ],
      },
    });
    expect(body.OpenAI.models).toEqual([
      { id: "new-name", name: "new-name", types: [1, 3], hidden: false, cost },
      { id: "kept-id", name: "", types: [2], hidden: false, cost: zeroCosts() },
    ]);
    expect(Object.values(zeroCosts())).toEqual([0, 0, 0, 0, 0, 0]);
  });

  it("lists active providers first, hides the inactive on request, and moves the selection", () => {
    const edited = { Ollama: { isActive: true }, OpenAI: { isActive: false } };
    expect(providerEntries(DESCRIPTORS, edited, false).map((e) => e.providerName)).toEqual([
      "Ollama",
      "OpenAI",
      "Anthropic",
    ]);
    const hidden = providerEntries(DESCRIPTORS, edited, true);
    expect(hidden.map((e) => e.providerName)).toEqual(["Ollama"]);
    expect(keptSelection("OpenAI", hidden)).toBe("Ollama");
    expect(keptSelection("Ollama", hidden)).toBe("Ollama");
    expect(keptSelection("OpenAI", providerEntries(DESCRIPTORS, {}, true))).toBeNull();
  });

  it("fetched models take name or id for each other, chat by default", () => {
    expect([{ id: "a" }, { name: "b", types: [4] }, { x: 1 }].map(normalizeModel)).toEqual([
      { id: "a", name: "a", types: [2], hidden: false },
      { id: "b", name: "b", types: [4], hidden: false },
      null,
    ]);
    const m = normalizeModel({ id: "GPT-x", name: "Big" })!;
    expect([modelMatches(m, "gpt"), modelMatches(m, "BIG"), modelMatches(m, "zz")]).toEqual([true, true, false]);
  });

  it.each([
    ["[401] Unauthorized for /x", true],
    ["[403] x", true],
    ["Unauthorized", true],
    ["[500] boom", false],
  ])("%s is a refusal of the key: %s", (text, want) => expect(isUnauthorizedText(text)).toBe(want));
});

describe("agents", () => {
  it.each([
    ["", 4096],
    ["abc", 4096],
    ["0", 4096],
    ["-5", 4096],
    ["12.5", 4096],
    [" 8000 ", 8000],
  ])("max tokens %j -> %d", (text, want) => expect(maxTokensOf(text)).toBe(want));

  const agents = agentsFrom({
    returnObject: {
      data: [
        {
          id: 1,
          name: "Helper",
          description: "",
          type: "support",
          isPublic: true,
          llmConfig: { provider: "OpenAI", model: "gpt-x" },
        },
        { id: 2, name: "Coder", description: "Writes code", type: "coding", disabled: true },
        { name: "no id" },
      ],
    },
  });

  it("fill up a missing llmConfig, count, search and describe", () => {
    expect(agents[1].llmConfig).toEqual({ provider: "", model: "", maxOutputTokens: 4096 });
    expect(agentCounters(agents)).toEqual({ total: 3, active: 2, public: 1, disabled: 1 });
    expect(agents.filter((a) => agentMatches(a, "SUPPORT")).map((a) => a.name)).toEqual(["Helper"]);
    expect(agents.map(agentSubtitle)).toEqual(["OpenAI · gpt-x", "Writes code", "—"]);
    expect(agentChoices(agents)).toEqual([
      { id: "1", name: "Helper" },
      { id: "2", name: "Coder" },
    ]);
  });

  it("an agent with an id is PUT to its path, a new one POSTed without an id", () => {
    expect(agentSave(agents[0])).toMatchObject({ method: "PUT", path: "/api/v2/Agent/Put/1?lang=en" });
    const post = agentSave(agents[2]);
    expect(post.method).toBe("POST");
    expect("id" in post.body).toBe(false);
  });
});
