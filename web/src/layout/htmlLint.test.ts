// @vitest-environment node
/// <reference types="node" />
// The build's lint refuses every way of turning a string into markup.
import { fileURLToPath } from "node:url";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const eslint = new ESLint({ cwd: fileURLToPath(new URL("../../", import.meta.url)) });

async function problems(code: string): Promise<number> {
  const [result] = await eslint.lintText(code, { filePath: "src/layout/probe.tsx" });
  return result.messages.filter((m) => m.severity === 2).length;
}

describe("markup lint", () => {
  it.each([
    ["el.innerHTML = text;", 1],
    ["el.outerHTML = text;", 1],
    ['el["innerHTML"] += text;', 1],
    ['el.insertAdjacentHTML("beforeend", text);', 1],
    ["document.write(text); document.writeln(text);", 2],
    ["const x = <div dangerouslySetInnerHTML={{ __html: text }} />;", 1],
    ["const p = { dangerouslySetInnerHTML: { __html: text } };", 1],
    ["el.textContent = text; const x = <div>{text}</div>;", 0],
  ])(
    "%s gives %i error(s)",
    async (code, n) => {
      expect(await problems(`declare const el: HTMLElement; declare const text: string;\n${code}\n`)).toBe(n);
    },
    20000,
  );
});
