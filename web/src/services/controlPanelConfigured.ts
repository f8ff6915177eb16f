// The settings view counts the control panel as configured when both its address and its API
// key are present; asked when the view appears and on every "pandrel-settings-changed".
import { useEffect, useState } from "react";
import { invoke } from "../frame/bridge";
import { WINDOW_EVENTS } from "../frame/windowEvents";

export async function controlPanelConfigured(): Promise<boolean> {
  try {
    const url = await invoke<string | null>("get_setting", { key: "panDrelUrl" });
    if (typeof url !== "string" || url === "") return false;
    const key = await invoke<string | null>("pandrel_api_key_get", {});
    return typeof key === "string" && key !== "";
  } catch {
    return false;
  }
}

export function useControlPanelConfigured(): boolean {
  const [configured, setConfigured] = useState(false);
  useEffect(() => {
    let live = true;
    const ask = () => void controlPanelConfigured().then((c) => live && setConfigured(c));
    ask();
    window.addEventListener(WINDOW_EVENTS.pandrelSettingsChanged, ask);
    return () => {
      live = false;
      window.removeEventListener(WINDOW_EVENTS.pandrelSettingsChanged, ask);
    };
  }, []);
  return configured;
}
