// Platform operations of the page, each one plug-in command "plugin:<plug-in>|<command>" behind
// the capability check. The argument objects below are what the core's plug-ins read (keys are
// camelCase, absent optional keys are simply left out):
//
//   clipboard-manager|write_text     {text}                                         -> null
//   clipboard-manager|read_text      {}                                             -> text
//   dialog|open       {title?, defaultPath?, directory?: bool, multiple?: bool,
//                      filters?: [{name, extensions: [text]}]}
//                      -> null when cancelled, else one path, or a list of paths with multiple
//   dialog|save       {title?, defaultPath?, filters?}                              -> path or null
//   dialog|message    {message, title?, kind?: "info"|"warning"|"error",
//                      okLabel?, cancelLabel?}
//                      -> the label of the button pressed ("OK" / "Cancel" when no labels are
//                         given); without cancelLabel the box has one button
//   opener|open_url   {url}                                                         -> null
//   app|version, app|framework_version  {}                                          -> text
//   process|restart   {}                                                            -> null
//   updater|check     {}  -> null when current, else {version, currentVersion, body?, date?};
//                         the core keeps that update for the page's next download_and_install
//   updater|download_and_install  {onEvent: "__CHANNEL__:<id>"}                     -> null
//                      channel items: {event: "Started", data: {contentLength: number|null}},
//                      {event: "Progress", data: {chunkLength}}, {event: "Finished"}
//   window|minimize, window|toggle_maximize, window|close   {label}                 -> null
//   window|is_maximized                                     {label}                 -> bool
//   webview|create_webview_window  {label, url, title?, width?, height?, minWidth?, minHeight?,
//                      resizable?, center?}                                          -> null
//                      then the event "velkor://created" (payload null) or "velkor://error"
//                      (payload: the failure text), both sent to the new window's label
//   path|resolve_directory  {directory: BaseDirectory, path?}  -> absolute path (path joined on)
//   fs|write_text_file      {path, contents, private?}                              -> null
//                      (private: written 0600 even over an existing file)
//
// The framework raises "velkor://resize" {width, height} to a window whose size changed.
import { type Channel, currentWindowLabel, invoke, listen, type UnlistenFn } from "./bridge";

export const WINDOW_RESIZED_EVENT = "velkor://resize";
export const WEBVIEW_CREATED_EVENT = "velkor://created";
export const WEBVIEW_ERROR_EVENT = "velkor://error";

// Clipboard
export const writeClipboardText = (text: string) => invoke<null>("plugin:clipboard-manager|write_text", { text });
export const readClipboardText = () => invoke<string>("plugin:clipboard-manager|read_text", {});

// Dialogs
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", { ...options });
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", { ...options });
}

export type MessageKind = "info" | "warning" | "error";

export interface MessageOptions {
  title?: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

export function message(text: string, options: MessageOptions = {}): Promise<string> {
  return invoke<string>("plugin:dialog|message", { message: text, ...options });
}

// OK/Cancel: the answer is the label of the pressed button, compared with the OK label.
export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
  const okLabel = options.okLabel ?? "OK";
  const answer = await message(text, { ...options, okLabel, cancelLabel: options.cancelLabel ?? "Cancel" });
  return answer === okLabel;
}

// Opener
export const openUrl = (url: string) => invoke<null>("plugin:opener|open_url", { url });

// Application
export const appVersion = () => invoke<string>("plugin:app|version", {});
export const frameworkVersion = () => invoke<string>("plugin:app|framework_version", {});
export const restartApp = () => invoke<null>("plugin:process|restart", {});

// Updater
export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body?: string | null;
  date?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

export const checkForUpdate = () => invoke<UpdateInfo | null>("plugin:updater|check", {});
export const downloadAndInstallUpdate = (onEvent: Channel<DownloadEvent>) =>
  invoke<null>("plugin:updater|download_and_install", { onEvent });

// The current window
export const minimizeWindow = () => invoke<null>("plugin:window|minimize", { label: currentWindowLabel() });
export const toggleMaximizeWindow = () =>
  invoke<null>("plugin:window|toggle_maximize", { label: currentWindowLabel() });
export const closeWindow = () => invoke<null>("plugin:window|close", { label: currentWindowLabel() });
export const isWindowMaximized = () => invoke<boolean>("plugin:window|is_maximized", { label: currentWindowLabel() });

export function onWindowResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn> {
  return listen<{ width: number; height: number }>(WINDOW_RESIZED_EVENT, (e) => handler(e.payload), {
    target: currentWindowLabel(),
  });
}

// New windows
export interface WebviewWindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  center?: boolean;
}

export const createWebviewWindow = (options: WebviewWindowOptions) =>
  invoke<null>("plugin:webview|create_webview_window", { ...options });

// Paths and files
export type BaseDirectory =
  | "home"
  | "appConfig"
  | "appData"
  | "appLocalData"
  | "appCache"
  | "appLog"
  | "temp"
  | "resource"
  | "download"
  | "document"
  | "desktop";

export const resolveDirectory = (directory: BaseDirectory, path?: string) =>
  invoke<string>("plugin:path|resolve_directory", path === undefined ? { directory } : { directory, path });

export const writeTextFile = (path: string, contents: string) =>
  invoke<null>("plugin:fs|write_text_file", { path, contents });

// A file that holds a secret (a private key): the user's alone, whatever it replaces.
export const writePrivateTextFile = (path: string, contents: string) =>
  invoke<null>("plugin:fs|write_text_file", { path, contents, private: true });
