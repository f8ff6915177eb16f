import { describe, expect, it } from "vitest";
import {
  cardStanding,
  isClean,
  lacksUpstream,
  changedFileCount,
  commitInstruction,
  promptArgsOf,
  remoteAgentLine,
  type RepoCard,
  statusColor,
  visibleCards,
  localFolders,
  workspaceFolders,
} from "./gitModel";

const card = (name: string, files: number, ahead: number): RepoCard => ({
  kind: "local",
  key: name,
  name,
  path: `/r/${name}`,
  branch: "main",
  files: Array.from({ length: files }, (_, i) => ({ path: `f${i}`, status: "M", staged: false })),
  ahead,
  behind: 0,
  sshConnectionId: 0,
});

describe("what a card says of its branch", () => {
  const at = (ahead: number, upstream: string | null | undefined, error?: string) => ({
    ...card("r", 0, ahead),
    upstream,
    error,
  });
  it.each([
    ["level with its upstream", at(0, "origin/main"), "upToDate", true, false],
    ["commits to push", at(2, "origin/main"), "push", false, false],
    ["no upstream after a push that failed for it", at(0, null), "noUpstream", true, true],
    ["a host's status, which names none", at(0, undefined), "upToDate", true, false],
    ["a card that could not be read says its error instead", at(0, null, "boom"), "upToDate", false, false],
  ] as const)("%s", (_n, c, standing, clean, lacks) => {
    expect(cardStanding(c)).toBe(standing);
    expect(isClean(c)).toBe(clean);
    expect(lacksUpstream(c)).toBe(lacks);
  });
});

describe("which cards show", () => {
  const cards = [card("changes", 2, 0), card("ahead", 0, 2), card("clean", 0, 0)];
  it.each([
    [false, ["changes", "ahead", "clean"]],
    [true, ["changes", "ahead"]],
  ])("hide up-to-date %s", (hide, names) => {
    expect(visibleCards(cards, hide).map((c) => c.name)).toEqual(names);
  });
  it("the badge counts every repository's files, hidden or not", () => {
    expect(changedFileCount(cards)).toBe(2);
  });
});

describe("workspace folders", () => {
  it("takes the file's folder, then each folder, relative ones joined, each once", () => {
    expect(
      workspaceFolders([
        { path: "/w/a.code-workspace", name: "a", folders: [{ path: "sub" }, { path: "/abs" }, { path: "." }] },
        { path: "/w/b.code-workspace", name: "b", folders: [{ path: "/abs" }] },
      ] as never),
    ).toEqual(["/w", "/w/sub", "/abs"]);
  });

  it.each([
    ["none", null, ["/w", "/w/sub"]],
    ["a folder of no workspace", "/elsewhere", ["/w", "/w/sub", "/elsewhere"]],
    ["a workspace's folder", "/w/sub", ["/w", "/w/sub"]],
  ])("adds the explorer's folder after them: %s", (_, root, folders) => {
    const ws = [{ path: "/w/a.code-workspace", name: "a", folders: [{ path: "sub" }] }] as never;
    expect(localFolders(ws, root)).toEqual(folders);
  });
});

describe("status colours", () => {
  it.each([
    ["??", "#ffc107"],
    ["U", "#ffc107"],
    ["M", "#4caf50"],
    ["A", "#4caf50"],
    ["D", "#f44336"],
    ["R", "#2196f3"],
    ["C", "#9c27b0"],
    ["T", "#6b7280"],
  ])("%s", (s, colour) => expect(statusColor(s)).toBe(colour));
});

describe("commit via an agent", () => {
  it.each([
    ["the core's words", { skills: true, promptArgs: ["-p"] }, ["-p"]],
    ["none", { skills: true, promptArgs: [] }, []],
    ["an answer without them", { skills: true }, []],
    ["no answer", null, []],
    ["words that are not text", { promptArgs: ["run", 3, null] }, ["run"]],
  ])("%s: %j leads with %j", (_what, answer, args) => expect(promptArgsOf(answer)).toEqual(args));

  it("puts the trimmed message in the instruction, or asks for one", () => {
    expect(commitInstruction(`  it's "done" `)).toBe(
      `Stage all changes, commit with message "it's "done"", and push to remote.`,
    );
    expect(commitInstruction("  ")).toBe(
      "Stage all changes, generate a commit message based on the changes, commit, and push to remote.",
    );
  });

  it("types the instruction as one shell word, single quotes escaped", () => {
    expect(remoteAgentLine("claude", ["-p"], `a 'b' $(x) "c"`)).toBe(`claude -p 'a '\\''b'\\'' $(x) "c"'\n`);
  });
});
