import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../frame/bridge";
import "../../i18n";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { GitChangesView } from "./GitChangesView";

const WS = JSON.stringify([
  { path: "/w/team.code-workspace", name: "team", folders: [{ path: "/w/a" }, { path: "/w/plain" }] },
]);

function core() {
  const { transport, client } = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: call.args.key === "workspaces" ? WS : null };
    if (call.cmd === "get_ssh_connections") return { value: [] };
    if (call.cmd === "git_status") {
      if (call.args.dir === "/w/plain") return { error: "Not a git repository: /w/plain" };
      return {
        value: {
          repo_path: "/w/a",
          repo_name: "a",
          branch: "main",
          files: [{ path: "f.txt", status: "M", staged: false }],
          ahead: 0,
          behind: 0,
        },
      };
    }
    if (call.cmd === "git_changes")
      return { value: [{ path: "f.txt", status: "M", additions: 1, deletions: 0, diff: "" }] };
    return undefined;
  });
  installBridge(client);
  return transport;
}

async function settle() {
  for (let i = 0; i < 6; i++) await act(async () => {});
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the git panel's view", () => {
  it("reads the status every 20 s while it is drawn, and not after", async () => {
    vi.useFakeTimers();
    const transport = core();
    const view = render(<GitChangesView />);
    await settle();
    const reads = () => transport.calls("git_status").filter((c) => c.args.dir === "/w/a").length;
    // The probe of each folder, then the chosen repository's own read.
    const first = reads();
    expect(first).toBeGreaterThanOrEqual(2);
    await act(async () => vi.advanceTimersByTime(19_999));
    expect(reads()).toBe(first);
    await act(async () => vi.advanceTimersByTime(1));
    await settle();
    expect(reads()).toBe(first + 1);
    // The folder git does not answer for is no repository of the menu.
    fireEvent.click(screen.getByTestId("ag-git-repo-button"));
    expect([...document.querySelectorAll("[role=menuitem][data-key]")].map((e) => e.getAttribute("data-key"))).toEqual([
      "local:/w/a",
    ]);
    view.unmount();
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(reads()).toBe(first + 1);
  });
});
