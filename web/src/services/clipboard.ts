// Clipboard access for the page: the host's clipboard plug-in first, then the browser's own
// clipboard, then the old copy command on a hidden text area.
import { invoke } from "../frame/bridge";
import { showToast } from "../frame/toastStore";

const reason = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function writeClipboardText(text: string): Promise<void> {
  if (text === "") throw new Error("Nothing to copy");
  const reasons: string[] = [];
  try {
    await invoke("plugin:clipboard-manager|write_text", { text });
    return;
  } catch (err) {
    reasons.push(reason(err));
  }
  try {
    if (!navigator.clipboard?.writeText) throw new Error("no browser clipboard");
    await navigator.clipboard.writeText(text);
    return;
  } catch (err) {
    reasons.push(reason(err));
  }
  try {
    const area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    const ok = document.execCommand("copy");
    area.remove();
    if (ok) return;
    reasons.push("copy command refused");
  } catch (err) {
    reasons.push(reason(err));
  }
  throw new Error(`Clipboard write failed — ${reasons.join("; ")}`);
}

export async function readClipboardText(): Promise<string> {
  try {
    const text = await invoke<string | null>("plugin:clipboard-manager|read_text", {});
    if (typeof text === "string") return text;
  } catch {
    // the browser's clipboard next
  }
  return readBrowserClipboardText();
}

export async function readBrowserClipboardText(): Promise<string> {
  try {
    return (await navigator.clipboard?.readText()) ?? "";
  } catch {
    return "";
  }
}

// Copies and says so in a toast; answers whether it worked.
export async function copyWithToast(text: string, success: string): Promise<boolean> {
  try {
    await writeClipboardText(text);
    showToast(success, "success");
    return true;
  } catch {
    showToast("Copy failed: clipboard write error", "error");
    return false;
  }
}
