import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import "../../i18n";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { useChatSelection } from "../chat/selection";
import { AgyNotices } from "./AgyNotices";

async function settle() {
  for (let i = 0; i < 4; i++) await act(async () => {});
}

afterEach(() => {
  cleanup();
  installBridge(null);
  useChatSelection.setState({ agent: "claude" });
});

describe("the Antigravity sign-in notice", () => {
  it.each([
    ["Claude Code, Antigravity never signed in", "claude", false, false],
    ["Codex, Antigravity never signed in", "codex", false, false],
    ["Antigravity signed out", "antigravity", false, true],
    ["Antigravity signed in", "antigravity", true, false],
  ])("%s", async (_name, agent, loggedIn, shown) => {
    const { client, transport } = fakeBridge((call) =>
      call.cmd === "agy_auth_state" ? { value: { loggedIn, account: null } } : undefined,
    );
    installBridge(client);
    useChatSelection.setState({ agent });
    render(<AgyNotices />);
    await settle();
    expect(screen.queryByTestId("agy-signed-out") !== null).toBe(shown);
    // Nobody is asked about an agent the chat does not use.
    expect(transport.calls("agy_auth_state").length > 0).toBe(agent === "antigravity");
  });

  it("comes when the chat switches to Antigravity and goes when it switches away", async () => {
    installBridge(
      fakeBridge((call) => (call.cmd === "agy_auth_state" ? { value: { loggedIn: false, account: null } } : undefined))
        .client,
    );
    useChatSelection.setState({ agent: "claude" });
    render(<AgyNotices />);
    await settle();
    expect(screen.queryByTestId("agy-signed-out")).toBeNull();
    act(() => useChatSelection.setState({ agent: "antigravity" }));
    await settle();
    expect(screen.getByTestId("agy-signed-out").textContent).toContain("Antigravity CLI is not signed in");
    act(() => useChatSelection.setState({ agent: "claude" }));
    await settle();
    expect(screen.queryByTestId("agy-signed-out")).toBeNull();
  });
});
