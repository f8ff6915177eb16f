import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import "../../i18n";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { RepoGitView } from "./RepoGitView";
import { SftpBrowser } from "./SftpBrowser";

interface Http {
  status: number;
  body: unknown;
}

// The core as these views meet it: settings, the key store and `http_request`, answered by path.
function core(settings: Record<string, string>, key: string | null, answers: Record<string, Http>) {
  const requests: string[] = [];
  const bridge = fakeBridge((call) => {
    if (call.cmd === "get_setting") return { value: settings[call.args.key as string] ?? null };
    if (call.cmd === "save_setting") return { value: null };
    if (call.cmd === "pandrel_api_key_get") return { value: key };
    if (call.cmd === "pandrel_api_key_set") return { value: null };
    if (call.cmd === "http_request") {
      const url = new URL((call.args.request as { url: string }).url);
      requests.push(url.pathname);
      const a = answers[url.pathname] ?? { status: 404, body: { detail: "no route" } };
      const ok = a.status < 300;
      return { value: { ok, status: a.status, status_text: ok ? "OK" : "Error", body: JSON.stringify(a.body) } };
    }
    return undefined;
  });
  installBridge(bridge.client);
  return requests;
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const PANEL = { panDrelUrl: "https://panel.example" };

async function connectSftp() {
  render(<SftpBrowser />);
  fireEvent.change(screen.getByLabelText("Host"), { target: { value: "h" } });
  fireEvent.change(screen.getByLabelText("Username"), { target: { value: "u" } });
  fireEvent.click(screen.getByRole("button", { name: "Connect" }));
  for (let i = 0; i < 5; i++) await settle();
}

describe("the SFTP browser's error line", () => {
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it.each([
    ["no panel saved", {}, null, {}, "Pandrel is not configured", []],
    [
      "a refused login with a message",
      PANEL,
      "k",
      { "/api/v2/SFTP/Connect": { status: 200, body: { isSuccess: false, message: "Auth failed" } } },
      "Auth failed",
      ["/api/v2/SFTP/Connect"],
    ],
    [
      "a refused login without one",
      PANEL,
      "k",
      { "/api/v2/SFTP/Connect": { status: 200, body: { isSuccess: false } } },
      "Connection failed",
      ["/api/v2/SFTP/Connect"],
    ],
    [
      "a listing the gateway refuses",
      PANEL,
      "k",
      {
        "/api/v2/SFTP/Connect": { status: 200, body: { isSuccess: true, returnObject: { sessionId: "s" } } },
        "/api/v2/SFTP/List": { status: 200, body: { isSuccess: false } },
      },
      "Failed to list files",
      ["/api/v2/SFTP/Connect", "/api/v2/SFTP/List"],
    ],
  ])("%s", async (_name, settings, key, answers, shown, sent) => {
    const requests = core(settings, key, answers);
    await connectSftp();
    expect(screen.getByTestId("sftp-error").textContent).toBe(shown);
    expect(requests).toEqual(sent);
  });

  it("shows a folder holding only . and .. as empty", async () => {
    core(PANEL, "k", {
      "/api/v2/SFTP/Connect": { status: 200, body: { isSuccess: true, returnObject: { sessionId: "s" } } },
      "/api/v2/SFTP/List": {
        status: 200,
        body: {
          isSuccess: true,
          returnObject: [
            { name: ".", isDir: true },
            { name: "..", isDir: true },
          ],
        },
      },
    });
    await connectSftp();
    expect(screen.getByText("Empty directory")).toBeTruthy();
    expect(screen.queryAllByTestId("sftp-entry")).toHaveLength(0);
  });
});

describe("the repository git view", () => {
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it.each([
    ["a failing panel", { status: 500, body: "boom" }, "error", '[500] "boom"', "0"],
    ["no repositories", { status: 200, body: { returnObject: [] } }, "list", "No repositories found", "1"],
  ])("%s", async (_name, answer, where, shown, dot) => {
    core(PANEL, "k", { "/api/v2/AICodingChat/GetAvailableRepositories": answer });
    render(<RepoGitView />);
    await settle();
    fireEvent.click(screen.getAllByRole("button", { name: "Save and load repositories" })[0]);
    for (let i = 0; i < 5; i++) await settle();
    if (where === "error") expect(screen.getByTestId("git-error").textContent).toBe(shown);
    else {
      expect(screen.getByText(shown)).toBeTruthy();
      expect(screen.getByTestId("git-repo-count").textContent).toBe("Repositories (0)");
    }
    expect(screen.getByTestId("git-dot").getAttribute("data-connected")).toBe(dot);
  });

  it("fills the fields from the saved connection and keeps → off until both are there", async () => {
    core({}, null, {});
    render(<RepoGitView />);
    await settle();
    const button = () => screen.getAllByRole("button", { name: "Save and load repositories" })[0] as HTMLButtonElement;
    expect(button().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Pandrel URL"), { target: { value: "https://p" } });
    expect(button().disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("API key"), { target: { value: "k" } });
    expect(button().disabled).toBe(false);
    cleanup();
    core(PANEL, "saved-key", {});
    render(<RepoGitView />);
    await settle();
    expect((screen.getByPlaceholderText("Pandrel URL") as HTMLInputElement).value).toBe("https://panel.example");
    expect((screen.getByPlaceholderText("API key") as HTMLInputElement).value).toBe("saved-key");
  });
});
