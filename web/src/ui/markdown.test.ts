import { describe, expect, it } from "vitest";
import {
  type Block,
  markdownChunks,
  parseInline,
  parseMarkdown,
  safeLinkUrl,
  tableAsTsv,
  tableCells,
} from "./markdown";

const kinds = (blocks: Block[]) => blocks.map((b) => b.kind);

describe("links", () => {
  it.each([
    ["https://example.test/a", "https://example.test/a"],
    ["http://example.test", "http://example.test"],
    ["HTTPS://Example.test/x?y=1", "HTTPS://Example.test/x?y=1"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["file:///etc/passwd", null],
    ["tarnix://pair?code=AB12-CD34-EF56", null],
    ["data:text/html,<script>", null],
    ["//example.test/a", null],
    ["/relative/path", null],
    ["https://", null],
    ["mailto:a@b.test", null],
  ])("%s leaves the page as %s", (address, expected) => {
    expect(safeLinkUrl(address)).toBe(expected);
  });

  it("reads label and address, and nothing but code, bold and links", () => {
    expect(parseInline("see [docs](https://example.test/a) and `x` **y** _z_ <b>w</b>")).toEqual([
      { kind: "text", text: "see " },
      { kind: "link", label: "docs", url: "https://example.test/a" },
      { kind: "text", text: " and " },
      { kind: "code", text: "x" },
      { kind: "text", text: " " },
      { kind: "bold", children: [{ kind: "text", text: "y" }] },
      { kind: "text", text: " _z_ <b>w</b>" },
    ]);
  });

  it.each([["javascript:alert(1)"], ["https://en.example.test/wiki/A_(b)"]])(
    "takes the address %s whole, parentheses and all",
    (address) => {
      expect(parseInline(`[x](${address}) y`)).toEqual([
        { kind: "link", label: "x", url: address },
        { kind: "text", text: " y" },
      ]);
    },
  );

  it.each([
    ["an unclosed backtick", "a `b", [{ kind: "text", text: "a `b" }]],
    ["unclosed bold", "**a", [{ kind: "text", text: "**a" }]],
    ["a label without an address", "[a] (b)", [{ kind: "text", text: "[a] (b)" }]],
    [
      "code inside bold",
      "**a `b`**",
      [
        {
          kind: "bold",
          children: [
            { kind: "text", text: "a " },
            { kind: "code", text: "b" },
          ],
        },
      ],
    ],
  ])("%s", (_name, text, expected) => {
    expect(parseInline(text)).toEqual(expected);
  });
});

describe("tables", () => {
  it("splits cells at unescaped pipes and pads or cuts rows to the header", () => {
    const blocks = parseMarkdown("| a | b |\n|---|:-:|\n| x \\| y | z | extra |\n| only |");
    expect(blocks).toEqual([
      {
        kind: "table",
        header: ["a", "b"],
        rows: [
          ["x | y", "z"],
          ["only", ""],
        ],
      },
    ]);
  });

  it.each([
    ["no body row", "| a | b |\n|---|---|", ["paragraph"]],
    ["a rule without a dash", "| a |\n|:|:|\n| x |", ["paragraph"]],
    ["a rule of two characters", "| a |\n|-\n| x |", ["paragraph"]],
    ["a rule with blanks", "| a |\n| --- |\n| x |", ["table"]],
  ])("%s", (_name, text, expected) => {
    expect(kinds(parseMarkdown(text))).toEqual(expected);
  });

  it("copies as tab-separated lines", () => {
    expect(
      tableAsTsv(
        ["a", "b"],
        [
          ["1", "x | y"],
          ["2", ""],
        ],
      ),
    ).toBe("a\tb\n1\tx | y\n2\t");
    expect(tableCells("|a\\|b|c|")).toEqual(["a|b", "c"]);
  });
});

describe("blocks", () => {
  it("groups headings, lists, quotes and paragraphs", () => {
    const text = "# One\n#### Four\n##### five\n\n- a\n* b\n1. c\n2. d\n> q1\n> q2\n  lead\nnext\n\nlast";
    const blocks = parseMarkdown(text);
    expect(kinds(blocks)).toEqual([
      "heading",
      "heading",
      "paragraph",
      "list",
      "list",
      "quote",
      "paragraph",
      "paragraph",
    ]);
    expect(blocks[1]).toMatchObject({ kind: "heading", level: 4 });
    expect(blocks[3]).toMatchObject({ ordered: false, items: [[{ text: "a" }], [{ text: "b" }]] });
    expect(blocks[4]).toMatchObject({ ordered: true, start: 1 });
    expect(blocks[6]).toEqual({
      kind: "paragraph",
      lines: [[{ kind: "text", text: "lead" }], [{ kind: "text", text: "next" }]],
    });
  });

  it("takes a fence's first line as its label and its body verbatim, markup and all", () => {
    const blocks = parseMarkdown("before\n```html\n<script>alert(1)</script>\n| a |\n|---|\n```\nafter");
    expect(blocks).toEqual([
      { kind: "paragraph", lines: [[{ kind: "text", text: "before" }]] },
      { kind: "code", lang: "html", body: "<script>alert(1)</script>\n| a |\n|---|" },
      { kind: "paragraph", lines: [[{ kind: "text", text: "after" }]] },
    ]);
  });

  it("keeps an unclosed fence as code to the end, as a streaming answer has it", () => {
    expect(parseMarkdown("```\nx\ny")).toEqual([{ kind: "code", lang: "", body: "x\ny" }]);
  });
});

describe("chunks", () => {
  it.each([
    ["paragraphs", "a\nb\n\n  \nc"],
    ["a fence holding blank lines", "x\n\n```py\na\n\n\nb\n```\n\ny"],
    ["an unclosed fence", "x\n\n```\na\n\nb"],
    ["a fence in mid-line", "see ```js\n\nz``` after\n\nnext"],
    ["tables and lists", "| a |\n|---|\n| 1 |\n\n- x\n- y\n\r\n1. z"],
  ])("%s parse to the same blocks as the whole text", (_n, text) => {
    expect(markdownChunks(text).flatMap((c) => parseMarkdown(c))).toEqual(parseMarkdown(text));
  });

  it("keeps the blank lines inside a fence in one chunk", () => {
    expect(markdownChunks("a\n\n```\n1\n\n2\n```\n\nb")).toEqual(["a", "```\n1\n\n2\n```", "b"]);
  });
});
