import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import "../../i18n";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { AgentDialogHost } from "../shell/AgentDialogHost";
import { resetAgentLayoutStoreForTests, useAgentLayoutStore } from "../shell/agentLayoutStore";

async function settle() {
  for (let i = 0; i < 4; i++) await act(async () => {});
}

afterEach(() => {
  cleanup();
  resetAgentLayoutStoreForTests();
});

describe("the agent shell's small dialogs", () => {
  it("plugins: one check, then each catalogue agent's state by key or command", async () => {
    const { client, transport } = fakeBridge((call) =>
      call.cmd === "pandrel_api_key_state" ? { value: { configured: false } } : undefined,
    );
    installBridge(client);
    useAgentLayoutStore.getState().openDialog("plugins");
    render(<AgentDialogHost />);
    await settle();
    const state = (agent: string) => document.querySelector(`[data-agent="${agent}"] .vk-ag-plugin-state`)?.textContent;
    expect(state("claude")).toBe("…");
    const check = transport.calls("check_cli_tools");
    expect(check).toHaveLength(1);
    act(() =>
      transport.deliver({
        t: "reply",
        id: check[0].id,
        ok: true,
        value: [
          { name: "claude", installed: true, auth: "unknown" },
          { name: "codex", installed: true, auth: "login_required" },
          { name: "agent", installed: true, auth: "ok" },
        ],
      }),
    );
    await settle();
    expect([state("claude"), state("codex"), state("cursor"), state("gemini")]).toEqual([
      "Installed",
      "Login required",
      "Installed",
      "Missing",
    ]);
    expect(transport.calls("check_cli_tools")).toHaveLength(1);
    expect(screen.queryByText("Pandrel Skills")).toBeNull();
  });

  it("new task: Start task closes the dialog and asks the chat for a fresh conversation", async () => {
    installBridge(fakeBridge(() => undefined).client);
    const seen: string[] = [];
    const on = () => seen.push("agentic-new-task");
    window.addEventListener("agentic-new-task", on);
    useAgentLayoutStore.getState().openDialog("new-task");
    render(<AgentDialogHost />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Start task" }));
    window.removeEventListener("agentic-new-task", on);
    expect(useAgentLayoutStore.getState().dialog).toBe("none");
    expect(seen).toEqual(["agentic-new-task"]);
  });
});
