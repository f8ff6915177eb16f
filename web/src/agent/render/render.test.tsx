import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge } from "../../frame/bridge";
import { useUiStore } from "../../frame/uiStore";
import "../../i18n";
import { fakeBridge, type FakeTransport } from "../../testSupport/fakeTransport";
import { DiffView } from "./DiffView";
import { Markdown } from "../../ui/Markdown";
import { MessageList } from "./MessageList";
import { ChatMessageView } from "./MessageView";
import type { ChatMessage } from "./types";

let transport: FakeTransport;

beforeEach(() => {
  const fake = fakeBridge(() => ({ value: null }));
  transport = fake.transport;
  installBridge(fake.client);
});

afterEach(() => {
  cleanup();
  installBridge(null);
});

const flush = () => act(async () => {});

const HOSTILE = [
  "<img src=x onerror=alert(1)> and <script>alert(2)</script>",
  "[run](javascript:alert(3)) [pw](file:///etc/passwd) [pair](tarnix://pair?code=AB12-CD34-EF56) [ok](https://example.test/a)",
  "",
  "| name | value |",
  "|---|---|",
  "| pipe | x \\| y |",
  "",
  "```html",
  "<script>alert(4)</script>",
  "```",
].join("\n");

describe("an agent's hostile answer", () => {
  it("stays literal text: no markup element, no handler, no address in the page", () => {
    const { container } = render(<Markdown text={HOSTILE} />);
    expect(container.querySelector("img, script, iframe, object, embed")).toBeNull();
    expect(container.querySelector("[href], [src], [onerror]")).toBeNull();
    expect(container.textContent).toContain("<img src=x onerror=alert(1)> and <script>alert(2)</script>");
    expect(container.querySelector("pre code")!.textContent).toBe("<script>alert(4)</script>");
    const cells = [...container.querySelectorAll("td")].map((td) => td.textContent);
    expect(cells).toEqual(["pipe", "x | y"]);
  });

  it.each([
    ["run", "javascript:alert(3)"],
    ["pw", "file:///etc/passwd"],
    ["pair", "tarnix://pair?code=AB12-CD34-EF56"],
  ])("shows the label %s of %s as text, never as a link", async (label, address) => {
    const { container } = render(<Markdown text={HOSTILE} />);
    expect(container.textContent).not.toContain(address);
    expect(screen.queryByRole("link", { name: label })).toBeNull();
    fireEvent.click(screen.getByText(label, { exact: false }));
    await flush();
    expect(transport.calls("plugin:opener|open_url")).toEqual([]);
  });

  it("opens an https link outside with exactly its address and leaves the page where it is", async () => {
    const before = window.location.href;
    render(<Markdown text={HOSTILE} />);
    const link = screen.getByRole("link", { name: "ok" });
    fireEvent.click(link);
    fireEvent.keyDown(link, { key: "Enter" });
    await flush();
    expect(transport.calls("plugin:opener|open_url").map((c) => c.args)).toEqual([
      { url: "https://example.test/a" },
      { url: "https://example.test/a" },
    ]);
    expect(window.location.href).toBe(before);
  });

  it("leaves a one-page answer's layout to the browser at once: no page drawn at a guessed height", () => {
    const { container } = render(<Markdown text={"short answer\n\nwith two paragraphs"} />);
    expect(container.querySelectorAll(".vk-md-page")).toHaveLength(0);
    expect(container.querySelectorAll("p")).toHaveLength(2);
  });

  it("draws a long answer in pages with every block in its place", () => {
    const text = Array.from({ length: 100 }, (_, i) => (i === 40 ? "```\ncode\n\nmore\n```" : `para ${i}`)).join(
      "\n\n",
    );
    const { container } = render(<Markdown text={text} />);
    expect(container.querySelectorAll(".vk-md-page")).toHaveLength(4);
    const paras = [...container.querySelectorAll("p")].map((p) => p.textContent);
    expect(paras).toHaveLength(99);
    expect(paras[40]).toBe("para 41");
    expect(container.querySelector("pre code")!.textContent).toBe("code\n\nmore");
  });

  it("copies a table as tab-separated lines", async () => {
    const { container } = render(<Markdown text={"| a | b |\n|---|---|\n| 1 | x \\| y |"} />);
    fireEvent.click(within(container.querySelector(".vk-md-table") as HTMLElement).getByRole("button"));
    await flush();
    expect(transport.calls("plugin:clipboard-manager|write_text").map((c) => c.args.text)).toEqual(["a\tb\n1\tx | y"]);
  });

  it("draws a tool's output <b>x</b> as text in the process view", () => {
    const m: ChatMessage = {
      id: "t",
      role: "tool",
      content: "echo",
      toolCalls: [{ callId: "c", toolName: "bash", description: "echo '<b>x</b>'" }],
      toolResult: { success: true, output: JSON.stringify({ stdout: "<b>x</b>\n", stderr: "", exit: 0 }) },
    };
    const { container } = render(<ChatMessageView message={m} />);
    fireEvent.click(screen.getByRole("button", { name: /Bash/ }));
    expect(container.querySelector("b")).toBeNull();
    expect(screen.getByText("<b>x</b>")).toBeTruthy();
    expect(screen.getByText("success")).toBeTruthy();
  });

  it("colours JSON by its tokens without reading markup inside strings", () => {
    const m: ChatMessage = {
      id: "t",
      role: "tool",
      content: "q",
      toolCalls: [{ callId: "c", toolName: "fetch", description: "q" }],
      toolResult: { output: '{"a":"<img src=x onerror=alert(1)>","n":1}' },
    };
    const { container } = render(<ChatMessageView message={m} />);
    fireEvent.click(screen.getByRole("button", { name: /Fetch/ }));
    expect(container.querySelector("img")).toBeNull();
    expect([...container.querySelectorAll(".vk-json-key")].map((e) => e.textContent)).toEqual(['"a"', '"n"']);
    expect(container.querySelector(".vk-json-string")!.textContent).toBe('"<img src=x onerror=alert(1)>"');
  });
});

const additions = (n: number) =>
  [
    "--- a/big.txt",
    "+++ b/big.txt",
    `@@ -0,0 +1,${n} @@`,
    ...Array.from({ length: n }, (_, i) => `+line ${i + 1}`),
  ].join("\n");

describe("large diffs", () => {
  it("draws a diff of 500 rows whole", () => {
    const { container } = render(<DiffView text={additions(499)} />);
    expect(container.querySelectorAll("[data-diff-row]")).toHaveLength(500);
  });

  it("draws at most 80 of 501 rows, and the rows of where the user scrolls to", () => {
    const { container } = render(<DiffView text={additions(500)} />);
    const drawn = () => [...container.querySelectorAll("[data-diff-row]")].map((r) => r.textContent ?? "");
    expect(drawn().length).toBeLessThanOrEqual(80);
    const body = screen.getByTestId("diff-body");
    body.scrollTop = 300 * 17;
    fireEvent.scroll(body);
    expect(drawn().some((t) => t.includes("line 300"))).toBe(true);
    expect(drawn().some((t) => t.includes("line 10"))).toBe(false);
    expect(drawn().length).toBeLessThanOrEqual(80);
  });

  it("shows text that holds no diff as it is, and switches to the split view", () => {
    const { container, rerender } = render(<DiffView text="not a diff" />);
    expect(container.querySelector("pre")!.textContent).toBe("not a diff");
    rerender(<DiffView text={"--- a/x\n+++ b/x\n@@ -1 +1 @@\n-old\n+new"} />);
    fireEvent.click(screen.getByRole("button", { name: "Split view" }));
    const pair = container.querySelector(".vk-diff-row-split:not(:has(.vk-diff-empty))");
    expect(pair?.textContent).toContain("old");
    expect(pair?.textContent).toContain("new");
    expect(screen.getByText("1 file changed")).toBeTruthy();
  });
});

const toolMessage = (name: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id: `t-${name}`,
  role: "tool",
  content: "a.ts",
  toolCalls: [{ callId: "c", toolName: name, description: "a.ts", parameters: {} }],
  toolResult: { success: true, output: "" },
  ...extra,
});

describe("tool rows", () => {
  it("labels mcp__github__create_issue as MCP · Create Issue and opens it at once", () => {
    render(<ChatMessageView message={toolMessage("mcp__github__create_issue")} />);
    const row = screen.getByRole("button", { name: /MCP · Create Issue/ });
    expect(row.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Request")).toBeTruthy();
  });

  it("cannot open a read without parameters and without output of its own", () => {
    render(<ChatMessageView message={toolMessage("read", { toolResult: { success: true, output: "a.ts" } })} />);
    expect((screen.getByRole("button", { name: /Read/ }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("opens an edit onto its diff, and keeps a deletion-only edit closed", () => {
    const diff = "--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-a\n+b";
    const { unmount } = render(
      <ChatMessageView message={toolMessage("edit", { toolResult: { success: true, output: diff } })} />,
    );
    expect(screen.getByText("1 file changed")).toBeTruthy();
    unmount();
    render(
      <ChatMessageView
        message={toolMessage("edit", {
          toolResult: { success: true, output: "--- a/a.ts\n+++ b/a.ts\n@@ -1 +0,0 @@\n-a" },
        })}
      />,
    );
    expect(screen.getByRole("button", { name: /Edit/ }).getAttribute("aria-expanded")).toBe("false");
  });

  it("opens an edit drawn while it ran once its diff arrives, unless the user chose", () => {
    const diff = "--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-a\n+b";
    const running = toolMessage("edit", { status: "streaming", toolResult: undefined });
    const done = toolMessage("edit", { toolResult: { success: true, output: diff } });
    const row = () => screen.getByRole("button", { name: /Edit/ });
    const { rerender, unmount } = render(<ChatMessageView message={running} />);
    expect(row().getAttribute("aria-expanded")).not.toBe("true");
    rerender(<ChatMessageView message={done} />);
    expect(row().getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(row());
    rerender(<ChatMessageView message={{ ...done, toolResult: { success: true, output: `${diff}\n` } }} />);
    expect(row().getAttribute("aria-expanded")).toBe("false");
    unmount();
  });

  it("answers an open question through the window event", () => {
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("agentic-answer-question", on);
    const q = JSON.stringify({
      questions: [{ question: "Which?", options: [{ label: "Left", description: "l" }, "Right"] }],
    });
    render(
      <ChatMessageView
        message={toolMessage("AskUserQuestion", {
          content: q,
          status: "pending",
          toolCalls: [{ callId: "c", toolName: "AskUserQuestion", description: q }],
        })}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /Left/ }));
    fireEvent.change(screen.getByPlaceholderText("Type your own answer…"), { target: { value: "Neither" } });
    fireEvent.keyDown(screen.getByPlaceholderText("Type your own answer…"), { key: "Enter" });
    window.removeEventListener("agentic-answer-question", on);
    expect(heard).toEqual([{ label: "Left" }, { label: "Neither" }]);
  });

  it("labels a risky auto-answer", () => {
    render(
      <ChatMessageView
        autoAnsweredAsk
        message={toolMessage("question", {
          content: "?",
          toolResult: { success: true, output: "Yes, git push --force" },
        })}
      />,
    );
    expect(screen.getByText("Auto-answered by the CLI — no user input")).toBeTruthy();
    expect(screen.getByText("Auto-answered — risky action")).toBeTruthy();
  });

  it("opens a finished subagent's session from its chip, and hides a running one", () => {
    const heard: unknown[] = [];
    const on = (e: Event) => heard.push((e as CustomEvent).detail);
    window.addEventListener("agentic-open-subsession", on);
    const sub = toolMessage("task", {
      content: "@explore (subagent) map the code",
      toolCalls: [{ callId: "c", toolName: "task", description: "@explore (subagent) map the code" }],
      subagentSessionId: "ses_9",
    });
    const { container, unmount } = render(<ChatMessageView message={sub} />);
    fireEvent.click(container.querySelector(".vk-r-subagent")!);
    window.removeEventListener("agentic-open-subsession", on);
    expect(heard).toEqual([{ id: "ses_9", agent: "subagent", title: "map the code" }]);
    unmount();
    const running = render(<ChatMessageView message={{ ...sub, status: "pending" }} />);
    expect(running.container.textContent).toBe("");
  });
});

describe("messages", () => {
  it("draws a quoted user message with an image path as one path chip and the text without quotes", () => {
    const { container } = render(
      <ChatMessageView message={{ id: "u", role: "user", content: '"fix [image /tmp/shots/err.png] this"' }} />,
    );
    const chips = container.querySelectorAll(".vk-r-chip");
    expect(chips).toHaveLength(1);
    expect(chips[0].getAttribute("title")).toBe("/tmp/shots/err.png");
    expect(chips[0].textContent).toContain("err.png");
    expect(container.querySelector(".vk-md")!.textContent).toBe("fix this");
  });

  it("hides a streaming rules preamble with commit until the turn ends", () => {
    const text = "## Rules\nNever commit.\n## User Task: go\nDone.";
    const m: ChatMessage = { id: "a", role: "assistant", content: text, status: "streaming" };
    const { container, rerender } = render(<ChatMessageView message={m} agent="claude" streaming />);
    expect(container.textContent).not.toContain("Never commit");
    expect(screen.getByRole("status").textContent).toContain("Thinking");
    rerender(<ChatMessageView message={{ ...m, status: "completed" }} agent="claude" />);
    expect(container.querySelector(".vk-md")!.textContent).toBe("Done.");
    expect(screen.getByText("Claude Code")).toBeTruthy();
  });

  it("draws an error message with its pill and an empty finished message not at all", () => {
    const { container, rerender } = render(
      <ChatMessageView message={{ id: "e", role: "assistant", content: "Error: boom", status: "error" }} />,
    );
    expect(screen.getByText("Error")).toBeTruthy();
    expect(screen.getByText("Agent")).toBeTruthy();
    rerender(<ChatMessageView message={{ id: "e", role: "assistant", content: "  " }} />);
    expect(container.textContent).toBe("");
  });

  it("shows the newest 200 messages and adds 200 more on request", () => {
    // Empty answers draw nothing, which keeps this about the list's window and not jsdom's speed.
    const messages: ChatMessage[] = Array.from({ length: 450 }, (_, i) => ({
      id: `m${i}`,
      role: "assistant",
      content: "",
    }));
    const { container } = render(<MessageList messages={messages} agent="claude" />);
    expect(container.querySelectorAll(".vk-r-item")).toHaveLength(200);
    fireEvent.click(screen.getByRole("button", { name: "Load earlier messages (250)" }));
    expect(container.querySelectorAll(".vk-r-item")).toHaveLength(400);
    expect(screen.getByRole("button", { name: "Load earlier messages (50)" })).toBeTruthy();
  });

  it("asks for the next older page once when scrolled to the top with nothing hidden", () => {
    let asked = 0;
    const messages: ChatMessage[] = [{ id: "u", role: "user", content: "hi" }];
    const { rerender } = render(<MessageList messages={messages} hasMoreHistory onLoadOlder={() => asked++} />);
    const list = screen.getByTestId("chat-message-list");
    fireEvent.scroll(list);
    fireEvent.scroll(list);
    expect(asked).toBe(1);
    rerender(
      <MessageList
        messages={[{ id: "o", role: "user", content: "older" }, ...messages]}
        hasMoreHistory
        onLoadOlder={() => asked++}
      />,
    );
    fireEvent.scroll(list);
    expect(asked).toBe(2);
  });

  it("hands the conversation's changed files to the shell once per change", () => {
    const seen: string[][] = [];
    const edit = toolMessage("edit", {
      toolResult: { success: true, output: "--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-a\n+b" },
    });
    const onFiles = (files: { path: string }[]) => seen.push(files.map((f) => f.path));
    const { rerender } = render(<MessageList messages={[edit]} onReviewFilesChange={onFiles} />);
    rerender(
      <MessageList messages={[edit, { id: "x", role: "assistant", content: "ok" }]} onReviewFilesChange={onFiles} />,
    );
    expect(seen).toEqual([["a.ts"]]);
  });

  it("welcomes an empty conversation in agent mode", () => {
    render(<MessageList messages={[]} agent="opencode" agentMode />);
    expect(screen.getByText("OpenCode")).toBeTruthy();
    expect(screen.getByText("What should we work on?")).toBeTruthy();
  });
});

describe("reasoning", () => {
  const part = (extra: Partial<ChatMessage["part"]> & object) => ({
    id: "r",
    type: "reasoning" as const,
    content: "pondering",
    timestamp: 1000,
    status: "completed" as const,
    ...extra,
  });
  afterEach(() => useUiStore.setState({ showReasoning: true, reasoningExpanded: true }));

  it.each([
    ["streaming", { status: "streaming" as const }, true, "Thinking", true],
    ["finished with an end", { endedAt: 3600 }, false, "Thought for 3s9 chars", false],
    ["finished without an end", {}, true, "Thought9 chars", true],
  ])("%s", (_n, extra, expanded, header, open) => {
    useUiStore.setState({ reasoningExpanded: expanded });
    const { container } = render(
      <ChatMessageView message={{ id: "m", role: "assistant", phase: "thinking", content: "", part: part(extra) }} />,
    );
    const head = container.querySelector(".vk-r-reasoning-head")!;
    expect(head.textContent!.replace(/^[▾▸]/, "").replace(/\d\d:\d\d.*$/, "")).toBe(header);
    expect(container.querySelector(".vk-r-reasoning-body") !== null).toBe(open);
    fireEvent.click(head);
    expect(container.querySelector(".vk-r-reasoning-body") !== null).toBe(!open);
  });

  it("draws nothing when reasoning is hidden, or for an empty finished part without a duration", () => {
    useUiStore.setState({ showReasoning: false });
    const { container, rerender } = render(
      <ChatMessageView message={{ id: "m", role: "assistant", phase: "thinking", content: "x", part: part({}) }} />,
    );
    expect(container.textContent).toBe("");
    useUiStore.setState({ showReasoning: true });
    rerender(
      <ChatMessageView
        message={{ id: "m2", role: "assistant", phase: "thinking", content: "", part: part({ content: "" }) }}
      />,
    );
    expect(container.textContent).toBe("");
  });
});
