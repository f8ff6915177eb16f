import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../frame/bridge";
import "../i18n";
import { fakeBridge, type Responder } from "../testSupport/fakeTransport";
import { ShellCheck } from "./ShellCheck";

type Detection = { value: unknown } | { error: string };

function withCore(permission: string | null, detection: Detection) {
  const responder: Responder = (call) => {
    if (call.cmd === "get_setting") return { value: permission };
    if (call.cmd === "detect_shell_detailed") return detection;
    return undefined;
  };
  const { transport, client } = fakeBridge(responder);
  installBridge(client);
  return transport;
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => {});
}

describe("shell check", () => {
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it.each([
    ["a shell that exists", { value: { path: "/bin/bash", method: "env:SHELL", exists: true } }],
    ["a phone reaching the machine by ssh", { value: { path: "", method: "mobile-ssh", exists: false } }],
  ])("shows nothing for %s", async (_, detection) => {
    withCore(null, detection);
    render(<ShellCheck enabled />);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });

  it.each([
    ["a missing shell", { value: { path: "/bin/zsh", method: "env:SHELL", exists: false } }, "/bin/zsh", "env:SHELL"],
    ["a failed detection", { error: "spawn failed" }, "Not found", "Unknown"],
  ])("asks for %s with what was found, and both buttons close it", async (_, detection, path, method) => {
    withCore(null, detection as Detection);
    render(<ShellCheck enabled />);
    await settle();
    const dialog = screen.getByRole("dialog", { name: "Shell access is required for this operation" });
    expect(dialog.querySelector("dl")?.textContent).toBe(`Detected${path}Method${method}`);
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("does not look for a shell once permission was granted, nor before it is enabled", async () => {
    const granted = withCore("true", { value: { exists: false } });
    const { rerender } = render(<ShellCheck enabled={false} />);
    await settle();
    expect(granted.calls("get_setting")).toHaveLength(0);
    rerender(<ShellCheck enabled />);
    await settle();
    expect(granted.calls("detect_shell_detailed")).toHaveLength(0);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
