// The control panel's AI administration tabs as the user meets them, against the fake panel:
// provider settings found under their form key and saved under the provider's name, fetched
// models, refusals in the envelope and by status, agents written and deleted, and the purposes.
import assert from "node:assert/strict";

import { startFakePanel } from "./fake_panel.mjs";
import { routeCommands } from "./routing.mjs";
import { panelPage } from "./panel_page.mjs";

const KEY = "sk-abc123";
const toast = (page) => page.getByTestId("ai-tab-toast");

async function tab(page, id) {
  await page.locator(`[data-testid=settings-view] [data-tab=${id}]`).click();
  await page.locator(`[data-testid=settings-view] [data-open-tab=${id}]`).waitFor();
}

export const tests = [
  {
    name: "AI settings: a provider stored under its form key is saved under its name with zero costs; Fetch loads models; a refusal is a failure; a 401 names no part of the key",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        providersConfig: [
          { formField: "openAiSettings", providerName: "OpenAI", displayName: "OpenAI" },
          { formField: "anthropicSettings", providerName: "Anthropic", displayName: "Anthropic", nestedGroups: [{ name: "vertex", label: "Vertex", fields: [{ name: "secret", label: "Secret", type: "password" }] }] },
        ],
        aiSettings: { anthropicSettings: { isActive: true, apiKey: "sk-ant-stored", models: [{ name: "claude-x", id: "claude-x" }] } },
        fetchModels: { Anthropic: [{ id: "m-1" }, { name: "m-2" }, { id: "m-3", types: [1] }] },
      });
      const { page, errors } = await panelPage(s, panel.plain, { activePanel: "settings", settingsTab: "ai-settings" });
      const view = page.getByTestId("ai-settings-tab");
      const detail = view.getByTestId("ai-provider-detail");
      await detail.waitFor();
      assert.equal(await detail.getAttribute("data-provider"), "Anthropic");
      assert.deepEqual(await view.locator("[data-provider]").evaluateAll((els) => els.filter((e) => e.tagName === "BUTTON").map((e) => e.getAttribute("data-provider"))), ["Anthropic"], "inactive ones hidden");
      assert.equal(await detail.locator("input[name=apiKey]").getAttribute("type"), "password");
      assert.equal(await detail.locator("input[name='vertex.secret']").getAttribute("type"), "password");

      await view.getByRole("button", { name: "Save" }).click();
      await toast(page).getByText("Settings saved successfully").waitFor();
      const saved = (await panel.state()).aiSettingsSaved.at(-1);
      assert.deepEqual(Object.keys(saved), ["Anthropic"]);
      assert.equal(saved.Anthropic.provider, "Anthropic");
      assert.deepEqual(saved.Anthropic.models[0].cost, { textInputCost: 0, cachedTextInputCost: 0, audioInputCost: 0, cachedAudioInputCost: 0, textOutputCost: 0, audioOutputCost: 0 });

      await view.getByRole("button", { name: "Fetch" }).click();
      await toast(page).getByText("3 models loaded").waitFor();
      assert.equal(await detail.locator("[data-model]").count(), 3);

      await panel.routes([{ method: "POST", path: "/api/v2/AIProvider/UpdateAiSettings", status: 200, body: { isSuccess: false, message: "Read-only tenant" } }]);
      await view.getByRole("button", { name: "Save" }).click();
      await toast(page).getByText("Save failed: Read-only tenant").waitFor();

      await panel.routes([{ method: "GET", path: "/api/v2/AIProvider/GetProvidersConfig", status: 401, body: { message: `bad key ${KEY}` } }]);
      await view.getByRole("button", { name: "Reload" }).click();
      await toast(page).getByText(/rejected the saved API key/).waitFor();
      const text = await toast(page).innerText();
      for (let i = 0; i + 4 <= KEY.length; i++) assert.ok(!text.includes(KEY.slice(i, i + 4)), `the toast holds "${KEY.slice(i, i + 4)}"`);
      assert.deepEqual(errors, []);
    },
  },
  {
    name: "AI agents: max tokens \"abc\" posts 4096, an edit PUTs its id, delete only after confirm; with agents failing the purposes offer only —",
    async run(s) {
      const panel = await startFakePanel(s);
      await panel.state({
        agents: [{ id: 7, name: "Helper", description: "", type: "support", isPublic: true, llmConfig: { provider: "OpenAI", model: "gpt-x", maxOutputTokens: 2000 } }],
        agentConfig: { defaultAgentId: "7" },
      });
      const { page, errors } = await panelPage(s, panel.plain, { activePanel: "settings", settingsTab: "ai-pandrel-agents" });
      const ipc = await routeCommands(page, { dialogAnswer: "Cancel" });
      await page.reload();
      const view = page.getByTestId("ai-agents-tab");
      await view.locator("[data-agent='7']").waitFor();
      assert.match(await view.locator("[data-agent='7']").innerText(), /Helper\s*Support\s*Public\s*OpenAI · gpt-x/);

      await view.getByRole("button", { name: "New Agent" }).click();
      const editor = page.getByTestId("agent-editor");
      assert.equal(await editor.getByRole("button", { name: "Save" }).isDisabled(), true);
      await editor.locator("input[name=name]").fill("Bot");
      await editor.locator("input[name=maxTokens]").fill("abc");
      await editor.getByRole("button", { name: "Save" }).click();
      await editor.waitFor({ state: "detached" });
      const post = (await panel.state()).agentWrites.at(-1);
      assert.equal(post.method, "POST");
      assert.equal(post.body.llmConfig.maxOutputTokens, 4096);
      assert.equal("id" in post.body, false);

      await view.locator("[data-agent='7'] [data-action=edit]").click();
      await editor.locator("input[name=description]").fill("Answers tickets");
      await editor.getByRole("button", { name: "Save" }).click();
      await editor.waitFor({ state: "detached" });
      const put = (await panel.state()).agentWrites.at(-1);
      assert.deepEqual([put.method, put.id, put.body.description, put.body.llmConfig.maxOutputTokens], ["PUT", "7", "Answers tickets", 2000]);
      assert.ok((await panel.log()).some((e) => e.method === "PUT" && e.path === "/api/v2/Agent/Put/7?lang=en"));

      await view.locator("[data-agent='7'] [data-action=delete]").click();
      await page.waitForTimeout(300);
      assert.deepEqual(ipc.dialogs.at(-1), 'Delete agent "Helper"?');
      assert.equal((await panel.state()).agentWrites.filter((w) => w.method === "DELETE").length, 0, "Cancel deletes nothing");
      ipc.answerDialogs("OK");
      await view.locator("[data-agent='7'] [data-action=delete]").click();
      await toast(page).getByText("Deleted").waitFor();
      assert.deepEqual((await panel.state()).agentWrites.filter((w) => w.method === "DELETE").map((w) => w.id), ["7"]);

      // Purposes: the agent list fails, the table still lists every purpose.
      await panel.routes([{ method: "GET", path: "/api/v2/Agent/GetAll", status: 500, body: "boom" }]);
      await tab(page, "ai-agent-config");
      const config = page.getByTestId("ai-agent-config-tab");
      await config.locator("[data-purpose]").first().waitFor();
      assert.equal(await config.locator("[data-purpose]").count(), 11);
      const options = await config.locator("[data-purpose] select").evaluateAll((els) => els.map((e) => [...e.options].map((o) => o.text)));
      assert.deepEqual(options, Array(11).fill(["—"]));
      await toast(page).getByText(/^Load failed: \[500\] boom/).waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
