import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { chatController } from "./chatController";
import { ChatView } from "./ChatView";
import { useChatSelection } from "./selection";

const LISTEN_ID = 41;

describe("chat view", () => {
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it("sends on Enter, queues during a run, and shows outside text only as text", async () => {
    const { transport, client } = fakeBridge((call) => {
      if (call.cmd === "plugin:event|listen") return { value: LISTEN_ID };
      if (call.cmd === "get_setting") return { value: call.args.key === "aiCodingRepo" ? "local:/w" : null };
      if (call.cmd === "git_status") return { error: "not a repository" };
      if (call.cmd === "cli_continue_session" || call.cmd === "cli_stop_session") return undefined;
      return { value: null };
    });
    installBridge(client);
    const sidebar: unknown[] = [];
    window.addEventListener("agentic-sessions", (e) => sidebar.push((e as CustomEvent).detail));
    render(<ChatView />);
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(useChatSelection.getState().repoKey).toBe("local:/w");

    const prompt = screen.getByTestId("chat-prompt");
    fireEvent.change(prompt, { target: { value: "hello" } });
    await act(async () => {
      fireEvent.keyDown(prompt, { key: "Enter" });
      await new Promise((r) => setTimeout(r, 0));
    });
    const [run] = transport.calls("cli_continue_session");
    expect(run.args).toMatchObject({ agent: "claude", path: "/w", message: "hello" });
    const key = chatController.sessions.getState().activeKey;
    // The agent's store answered no session, so the list is asked again once (still loading).
    expect(sidebar.at(-1)).toMatchObject({
      activeId: key,
      agentType: "claude",
      sessions: [{ id: key, title: "hello", running: true, source: "local", agent: "claude" }],
    });

    const hostile = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>';
    act(() => {
      transport.deliver({
        t: "event",
        event: "cli-continue-step",
        id: LISTEN_ID,
        payload: { requestId: run.args.requestId, op: "start", kind: "text", partId: "p1", delta: hostile },
      });
    });
    expect(screen.getByText(hostile)).toBeTruthy();
    expect(document.querySelector(".vk-chat-messages img, .vk-chat-messages script")).toBeNull();

    fireEvent.change(prompt, { target: { value: "next" } });
    await act(async () => {
      fireEvent.keyDown(prompt, { key: "Enter" });
    });
    expect(screen.getByText("QUEUED 1")).toBeTruthy();
    expect(screen.getByText("next")).toBeTruthy();

    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    // Escape stops only in agent mode; the stop button always does.
    expect(transport.calls("cli_stop_session")).toEqual([]);
    await act(async () => {
      fireEvent.click(screen.getByTitle("Stop (Esc)"));
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(transport.calls("cli_stop_session").map((c) => c.args)).toEqual([{ requestId: run.args.requestId }]);
    expect(chatController.runningTurns()).toBe(1);
  });
});
