import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../../frame/bridge";
import { i18n, setLanguage, type LanguageCode } from "../../i18n";
import { fakeBridge } from "../../testSupport/fakeTransport";
import { useTabStore } from "../../services/tabStore";
import { SearchPanel } from "./SearchPanel";
import { useSearchStore } from "./searchStore";

const opened = vi.hoisted(() => ({ remote: [] as unknown[][], local: [] as unknown[][] }));
vi.mock("../editorStore", () => ({
  openRemote: (...args: unknown[]) => {
    opened.remote.push(args);
    return Promise.resolve();
  },
  openAtLine: (...args: unknown[]) => {
    opened.local.push(args);
    return Promise.resolve();
  },
}));

const initial = useSearchStore.getState();
const saved = {
  id: 4,
  name: "box",
  host: "h",
  port: 2222,
  username: "u",
  authType: "key",
  keyPath: "/k",
  passphrase: null,
  defaultPath: "/srv/",
};

describe("opening hits", () => {
  beforeEach(() => {
    useSearchStore.setState(initial, true);
    useTabStore.setState({ tabs: [], sshConnections: {}, activeTabId: null });
    opened.remote.length = 0;
    opened.local.length = 0;
    installBridge(
      fakeBridge((call) => {
        if (call.cmd === "get_ssh_connections") return { value: [saved] };
        if (call.cmd === "ssh_search_in_files")
          return {
            value: {
              results: [{ path: "/srv/app/main.go", line: 40, column: 3, content: "needle()" }],
              truncated: false,
            },
          };
        if (call.cmd === "search_in_files")
          return {
            value: { results: [{ path: "/p/a.txt", line: 7, column: 1, content: "needle" }], truncated: false },
          };
        return { value: null };
      }).client,
    );
  });
  afterEach(() => {
    cleanup();
    installBridge(null);
  });

  it("opens an SSH hit on its host at its line, never as a local path", async () => {
    render(<SearchPanel />);
    const scope = await screen.findByRole("option", { name: "SSH · box (u@h)" });
    fireEvent.change(scope.closest("select")!, { target: { value: (scope as HTMLOptionElement).value } });
    expect(useSearchStore.getState().sshTarget).toMatchObject({ host: "h", port: 2222, path: "/srv", keyPath: "/k" });
    fireEvent.change(screen.getByTestId("search-query"), { target: { value: "needle" } });
    await act(() => useSearchStore.getState().search());
    expect((await screen.findByTitle("/srv/app/main.go")).textContent).toBe("▾app/main.go1");
    fireEvent.click(screen.getByText("40"));
    expect(opened.local).toEqual([]);
    expect(opened.remote).toEqual([
      [
        expect.objectContaining({ id: 4, name: "box", host: "h", port: 2222, username: "u", keyPath: "/k" }),
        "/srv/app/main.go",
        40,
      ],
    ]);
  });

  it("opens a local hit at its line", async () => {
    useSearchStore.getState().setSearchPath("/p");
    render(<SearchPanel />);
    fireEvent.change(screen.getByTestId("search-query"), { target: { value: "needle" } });
    await act(() => useSearchStore.getState().search());
    fireEvent.click(screen.getByText("7"));
    expect(opened.local).toEqual([["/p/a.txt", 7]]);
    // A file folds away and opens again.
    fireEvent.click(screen.getByTitle("/p/a.txt"));
    expect(screen.queryByText("7")).toBeNull();
    fireEvent.click(screen.getByTitle("/p/a.txt"));
    expect(screen.getByText("7")).toBeTruthy();
    expect(opened.remote).toEqual([]);
  });
});

describe("the status line's counts", () => {
  afterEach(() => setLanguage("en"));
  // Each language's own plural rules choose the form; a form a table lacks would fall back to English.
  it.each([
    ["en", 1, 1, "1 result in 1 file"],
    ["en", 2, 3, "3 results in 2 files"],
    ["ar", 2, 2, "نتيجتان في ملفين"],
    ["ar", 4, 3, "3 نتائج في 4 ملفات"],
    ["ar", 1, 11, "11 نتيجة في ملف واحد"],
    ["fr", 1, 1000000, "1000000 de résultats dans 1 fichier"],
    ["es", 2, 1, "1 resultado en 2 archivos"],
    ["zh", 2, 3, "2 个文件中有 3 个结果"],
  ] as [LanguageCode, number, number, string][])("%s: %i files, %i hits", async (lang, files, hits, text) => {
    await setLanguage(lang);
    expect(i18n.t("search:resultsInFiles", { count: hits, files: i18n.t("search:fileCount", { count: files }) })).toBe(
      text,
    );
  });
});
