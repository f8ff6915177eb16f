// The manual-trigger inputs of a GitHub or Gitea workflow file, read from its YAML by lines
// (the views need only the one block); a file it cannot read has no inputs.
import type { WorkflowInput } from "./ciTypes";
import { base64ToUtf8 } from "../../frame/base64";

const BASE64 = /^[A-Za-z0-9+/=\r\n]+$/;

const mentionsTrigger = (t: string) => t.includes("workflow_dispatch") || t.includes("on:");

// A file sent as one line of base64 (as contents APIs do) is decoded first.
export function workflowText(raw: string): string {
  const trimmed = raw.trim();
  if (mentionsTrigger(raw) || trimmed.includes("\n") || !BASE64.test(trimmed) || trimmed === "") return raw;
  const decoded = base64ToUtf8(trimmed, { fatal: true });
  return decoded !== null && mentionsTrigger(decoded) ? decoded : raw;
}

function cleanValue(v: string): string {
  let s = v;
  const hash = s.search(/\s#|^#/);
  if (hash >= 0) s = s.slice(0, hash);
  s = s.trim();
  if (s.startsWith('"') || s.startsWith("'")) s = s.slice(1);
  if (s.endsWith('"') || s.endsWith("'")) s = s.slice(0, -1);
  return s.trim();
}

const indentOf = (line: string) => line.length - line.trimStart().length;

export function parseWorkflowInputs(raw: string): WorkflowInput[] {
  try {
    const lines = workflowText(raw).split(/\r?\n/);
    const meaningful = (l: string) => l.trim() !== "" && !l.trim().startsWith("#");
    let start = -1;
    for (let i = 0; i < lines.length; i++) {
      const l = lines[i];
      if (!meaningful(l)) continue;
      const t = l.trim();
      if (
        t.startsWith("workflow_dispatch:") ||
        t === "workflow_dispatch" ||
        (/^"?on"?:/.test(t) && t.includes("workflow_dispatch"))
      ) {
        start = i;
        break;
      }
    }
    if (start < 0) return [];
    const triggerIndent = indentOf(lines[start]);
    let inputsLine = -1;
    for (let i = start + 1; i < lines.length; i++) {
      const l = lines[i];
      if (!meaningful(l)) continue;
      if (indentOf(l) <= triggerIndent) break;
      const t = l.trim();
      if (t === "inputs" || t.startsWith("inputs:")) {
        inputsLine = i;
        break;
      }
    }
    if (inputsLine < 0) return [];
    const inputsIndent = indentOf(lines[inputsLine]);
    const inputs: WorkflowInput[] = [];
    let current: WorkflowInput | null = null;
    let inOptions = false;
    for (let i = inputsLine + 1; i < lines.length; i++) {
      const l = lines[i];
      if (!meaningful(l)) continue;
      const ind = indentOf(l);
      if (ind <= inputsIndent) break;
      const t = l.trim();
      if (ind === inputsIndent + 2) {
        const m = /^([^:]+):(.*)$/.exec(t);
        if (!m) continue;
        current = {
          name: cleanValue(m[1]),
          type: "string",
          description: "",
          required: false,
          defaultValue: cleanValue(m[2]),
          options: [],
        };
        inputs.push(current);
        inOptions = false;
        continue;
      }
      if (!current) continue;
      if (t.startsWith("- ")) {
        if (inOptions) current.options.push(cleanValue(t.slice(2)));
        continue;
      }
      const m = /^([A-Za-z_-]+):(.*)$/.exec(t);
      if (!m) continue;
      const value = cleanValue(m[2]);
      inOptions = false;
      switch (m[1]) {
        case "description":
          current.description = value;
          break;
        case "required":
          current.required = value === "true";
          break;
        case "default":
          current.defaultValue = value;
          break;
        case "type":
          current.type = value || "string";
          break;
        case "options":
          inOptions = true;
          break;
      }
    }
    return inputs;
  } catch {
    return [];
  }
}

// What a trigger sends: booleans as "true"/"false", empty values left out; or the names of
// required inputs still empty.
export function dispatchInputs(
  inputs: WorkflowInput[],
  values: Record<string, string | boolean>,
): { inputs: Record<string, string> } | { missing: string[] } {
  const out: Record<string, string> = {};
  const missing: string[] = [];
  for (const input of inputs) {
    const v = values[input.name];
    if (input.type === "boolean") {
      out[input.name] = v === true || v === "true" ? "true" : "false";
      continue;
    }
    const s = typeof v === "string" ? v : v === undefined ? "" : String(v);
    if (s.trim() === "") {
      if (input.required) missing.push(input.name);
      continue;
    }
    out[input.name] = s;
  }
  return missing.length ? { missing } : { inputs: out };
}

export function defaultInputValues(inputs: WorkflowInput[]): Record<string, string | boolean> {
  const values: Record<string, string | boolean> = {};
  for (const i of inputs) values[i.name] = i.type === "boolean" ? i.defaultValue === "true" : i.defaultValue;
  return values;
}
