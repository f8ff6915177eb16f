// The run-and-debug panel with real files, the core's detection and real shells: found
// configurations grouped with their watch twins, extra arguments, lines whose found words stay
// one argument, a start-up command, and the scan and runs on the sshd fixture's account.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { openPage, settingsRow, tempDir, waitForInterface } from "./harness.mjs";
import { fakePrograms, waitFor } from "./routing.mjs";
import { saveFixtureConnection, startSshd } from "./sshd.mjs";
import { openLeftPanel, toolPage } from "./tool_fakes.mjs";

const panel = (page) => page.locator("[data-panel-content=run-debug]");
const row = (page, name) => panel(page).getByTestId("rd-row").filter({ has: page.getByTestId("rd-name").getByText(name, { exact: true }) }).first();

async function unfold(page, label) {
  const head = panel(page).getByTestId("rd-group-head").filter({ hasText: label });
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
}

function files(root, tree) {
  for (const [path, content] of Object.entries(tree)) {
    mkdirSync(join(root, path, ".."), { recursive: true });
    writeFileSync(join(root, path), content);
  }
}

export const tests = [
  {
    name: "local: scripts and a .NET project grouped with its watch twin; extra arguments; a script name stays one word; a start-up command runs again",
    async run(s) {
      const proj = tempDir("velkor-e2e-run-");
      const home = tempDir("velkor-e2e-run-home-");
      s.defer(() => rmSync(proj, { recursive: true, force: true }));
      s.defer(() => rmSync(home, { recursive: true, force: true }));
      files(proj, {
        "package.json": JSON.stringify({ name: "p", scripts: { dev: "vite", "x;touch pwned": "echo" } }),
        "api/App.csproj": "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>",
        "api/Program.cs": "// entry",
      });
      const fakes = fakePrograms(s, ["npm", "dotnet"]);
      const env = { PATH: fakes.path, HOME: home, SHELL: "/bin/sh" };
      const { page, host, errors } = await toolPage(s, { env, settings: { lastCwd: proj } });
      await openLeftPanel(page, "run-debug");
      await panel(page).getByTestId("rd-group").first().waitFor();
      const groups = await panel(page).getByTestId("rd-group-head").allTextContents();
      // The project's run and build, and the run's watch twin.
      assert.deepEqual(groups.map((g) => g.replace(/^[▸▾]\s*/, "")), ["C# (.NET) 3", "Node.js 2"]);
      await unfold(page, "C# (.NET)");
      await unfold(page, "Node.js");
      await row(page, "App (watch)").waitFor();

      // "—inspect" typed is stored as "--inspect" and goes between run and dev.
      const dev = row(page, "dev");
      await dev.getByTestId("rd-args-toggle").click();
      await dev.getByTestId("rd-args").fill("—inspect");
      await dev.getByTestId("rd-args").press("Enter");
      await waitFor(() => /--inspect/.test(settingsRow(host.dbFile, "runConfigArgs")), "the saved arguments");
      assert.deepEqual(Object.values(JSON.parse(settingsRow(host.dbFile, "runConfigArgs"))), ["--inspect"]);
      await dev.getByTestId("rd-run").click();
      await waitFor(() => fakes.calls().some((c) => c.program === "npm"), "npm run dev");
      assert.deepEqual(fakes.calls()[0], { program: "npm", argv: ["run", "--inspect", "dev"], cwd: proj });
      // The run's terminal has the keyboard.
      await page.waitForFunction(() => !!document.activeElement?.closest(".xterm"));

      // The panel stays beside the terminal the run opened.
      await row(page, "x;touch pwned").getByTestId("rd-run").click();
      await waitFor(() => fakes.calls().length === 2, "the second run");
      assert.deepEqual(fakes.calls()[1].argv, ["run", "x;touch pwned"]);
      assert.ok(!existsSync(join(proj, "pwned")) && !existsSync(join(home, "pwned")), "nothing ran after the ;");

      await row(page, "App (watch)").getByTestId("rd-run").click();
      await waitFor(() => fakes.calls().some((c) => c.program === "dotnet"), "dotnet watch");
      assert.deepEqual(fakes.calls().find((c) => c.program === "dotnet"), { program: "dotnet", argv: ["watch"], cwd: join(proj, "api") });

      // A start-up command opens its terminal in a page that starts afresh.
      await row(page, "dev").getByTestId("rd-startup").click();
      await waitFor(() => /"ids":\[".*dev/.test(settingsRow(host.dbFile, "runDebugStartupCmds")), "the start-up record");
      const before = fakes.calls().length;
      const other = await s.launchBrowser();
      const second = await openPage(other, host.url("/"));
      await waitForInterface(second.page);
      await waitFor(() => fakes.calls().length > before, "the start-up run");
      assert.deepEqual(fakes.calls().at(-1).argv, ["run", "dev"]);
      assert.deepEqual([...errors, ...second.errors], []);
    },
  },
  {
    name: "SSH: the scan finds three levels down, skips node_modules, prefers .NET beside package.json, and a path with ; reaches the host as one argument",
    async run(s) {
      const sshd = await startSshd(s);
      const base = join(sshd.home, "proj");
      files(base, {
        "a/b/c/Cargo.toml": "[package]",
        "a/b/c/d/Cargo.toml": "[package]",
        "node_modules/x/package.json": "{}",
        "dual/App.csproj": "<Project/>",
        "dual/Program.cs": "",
        "dual/package.json": "{}",
        "semi;colon/Web.csproj": "<Project/>",
        "semi;colon/Startup.cs": "",
      });
      const fakes = fakePrograms(s, ["dotnet", "cargo"], { dir: join(sshd.home, "bin") });
      execFileSync("chown", ["-R", `${sshd.user}:`, base, fakes.dir], { timeout: 10000 });
      execFileSync("chmod", ["666", join(fakes.dir, "calls.log")]);
      const { page, errors } = await toolPage(s, { beforeReload: (p) => saveFixtureConnection(p, sshd, { name: "box" }) });
      await openLeftPanel(page, "run-debug");
      await panel(page).getByTestId("rd-mode-ssh").check();
      await panel(page).getByTestId("rd-ssh-choice").selectOption({ label: "box (127.0.0.1)" });
      await panel(page).getByTestId("rd-ssh-path").fill(base);
      await panel(page).getByTestId("rd-scan").click();
      await panel(page).getByTestId("rd-group").first().waitFor();
      const groups = await panel(page).getByTestId("rd-group-head").allTextContents();
      assert.deepEqual(groups.map((g) => g.replace(/^[▸▾]\s*/, "")), ["C# (.NET) 4", "Rust 1"]);
      await unfold(page, "C# (.NET)");
      await unfold(page, "Rust");
      const names = await panel(page).getByTestId("rd-name").allTextContents();
      assert.deepEqual(names.sort(), ["App", "App (watch)", "Web", "Web (watch)", "cargo run"].sort());
      assert.match(await row(page, "cargo run").textContent(), /a\/b\/c/);

      await row(page, "Web (watch)").getByTestId("rd-run").click();
      await waitFor(() => fakes.calls().length === 1, "the remote dotnet", 30000);
      assert.deepEqual(fakes.calls()[0].argv, ["watch", "--project", join(base, "semi;colon/Web.csproj")]);
      assert.equal(fakes.calls()[0].cwd, join(base, "semi;colon"));
      await page.locator(".vk-tab", { hasText: "box: Web (watch)" }).first().waitFor();
      assert.deepEqual(errors, []);
    },
  },
];
