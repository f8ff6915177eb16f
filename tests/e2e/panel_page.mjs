// A page of a fresh test host with the fake control panel configured (address and the fake's
// key) when one is given, and the given settings rows saved before the interface starts over.
import { toolPage } from "./tool_fakes.mjs";

export function panelPage(s, panel, settings = {}, { env = {}, clock = false, viewport, beforeReload = null } = {}) {
  return toolPage(s, { panel, settings, key: "sk-abc123", env, clock, viewport, beforeReload });
}
