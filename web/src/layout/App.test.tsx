import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { showEditorView, useEditorStore } from "../terminal/editorStore";
import { fakeBridge } from "../testSupport/fakeTransport";
import { App } from "./App";
import { installBridge } from "../frame/bridge";
import { toastStore } from "../frame/toastStore";

describe("App frame", () => {
  afterEach(() => {
    cleanup();
    toastStore.getState().dismiss();
    useEditorStore.getState().closeAll();
    installBridge(null);
  });

  it("shows a toast raised through the window event and hides it on click", () => {
    const { container } = render(<App />);
    expect(container.querySelector(".vk-frame")).not.toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent("app-toast", { detail: { message: "Copied", type: "success" } }));
    });
    const toast = screen.getByRole("status");
    expect(toast.textContent).toBe("Copied");
    expect(toast.className).toContain("vk-toast-success");
    fireEvent.click(toast);
    expect(screen.queryByRole("status")).toBeNull();
    // The whole page renders here; beside the other suites on a busy machine that takes seconds.
  }, 20000);

  it("loads the editor only when a file is opened for editing", async () => {
    // Without a core the page starts no terminal (xterm.js cannot draw in jsdom); the file is
    // put in the host as its read would.
    const { container } = render(<App />);
    expect(container.querySelector(".cm-editor")).toBeNull();
    act(() => {
      useEditorStore.setState({
        openFiles: [
          {
            path: "/tmp/a.txt",
            name: "a.txt",
            content: "hello",
            originalContent: "hello",
            modified: false,
            revision: 1,
          },
        ],
        activePath: "/tmp/a.txt",
      });
      showEditorView();
    });
    // The editor chunk is imported on first use; on a loaded machine that takes more than the
    // default second. The view may redraw its lines meanwhile, so the check is repeated whole.
    await waitFor(
      () =>
        expect(screen.getByText("hello").closest("[data-testid=code-editor]")?.getAttribute("data-path")).toBe(
          "/tmp/a.txt",
        ),
      { timeout: 30000 },
    );
  }, 40000);

  it("renders a device preview window without the main page or its start", async () => {
    const { transport, client } = fakeBridge(() => ({ value: null }));
    installBridge(client);
    window.history.replaceState(null, "", "/?simpreview=1");
    try {
      const { container } = render(<App />);
      await act(async () => {});
      expect(screen.getByTestId("preview-window")).not.toBeNull();
      expect(container.querySelector("[data-testid=layout]")).toBeNull();
      // Only the preview's own calls: its events, its connections and settings, its probe and
      // stream; nothing of the main page's start.
      await act(async () => {});
      expect(screen.getByTestId("sim-preview")).not.toBeNull();
      const own = new Set([
        "plugin:event|listen",
        "get_ssh_connections",
        "get_setting",
        "save_setting",
        "sim_preview_probe",
        "sim_preview_attach",
        "ssh_connect",
      ]);
      const sent = transport.sent as { cmd: string; args: { event?: string; key?: string } }[];
      for (const m of sent) {
        expect(own.has(m.cmd), m.cmd).toBe(true);
        if (m.cmd === "plugin:event|listen") expect(m.args.event).toMatch(/^sim-preview-/);
        if (m.cmd === "get_setting" || m.cmd === "save_setting") expect(m.args.key).toMatch(/^simulatorPreview\./);
      }
    } finally {
      window.history.replaceState(null, "", "/");
      installBridge(null);
    }
  });
});
