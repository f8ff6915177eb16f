// The CLI Tools page: which agent CLIs (and mongosh, sshpass) are installed, signed in and up to
// date; installs and updates with the installer's output.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke, listen } from "../frame/bridge";
import { CORE_EVENTS } from "../frame/windowEvents";
import { AgentLogo } from "../ui/AgentLogo";
import { writeClipboardText } from "../services/clipboard";
import {
  afterFailedCheck,
  applyProgress,
  checkInFlight,
  firstChars,
  forgetLastCheck,
  type InstallAnswer,
  lastCheck,
  platformName,
  rowState,
  sharedCheck,
  type ToolProgress,
  type ToolRow,
  toolDisplayName,
  toolIsAgent,
  updateLine,
  type VersionResult,
} from "./cliTools";
import { useViewToast, ViewToastLine } from "../ui/viewToast";

const errorText = (err: unknown) => String(err instanceof Error ? err.message : err);

export function CliToolsTab() {
  const { t } = useTranslation();
  const [rows, setRows] = useState<ToolRow[]>(() => lastCheck() ?? []);
  const [checking, setChecking] = useState(() => lastCheck() === null || checkInFlight());
  const [installing, setInstalling] = useState<string | null>(null);
  const [outputs, setOutputs] = useState<Record<string, string>>({});
  const [versions, setVersions] = useState<Record<string, VersionResult>>({});
  const [versionRunning, setVersionRunning] = useState<Set<string>>(new Set());
  const [toast, showToast] = useViewToast();
  const mounted = useRef(true);
  // Progress events waiting for the next frame; the check's own answer supersedes them.
  const pending = useRef<{ queued: ToolProgress[]; frame: number }>({ queued: [], frame: 0 });
  const dropPending = () => {
    if (pending.current.frame) cancelAnimationFrame(pending.current.frame);
    pending.current = { queued: [], frame: 0 };
  };

  const check = useCallback(
    async (force: boolean) => {
      setChecking(true);
      try {
        const result = await sharedCheck(force);
        if (mounted.current) {
          dropPending();
          setRows(result);
        }
      } catch (err) {
        const text = errorText(err);
        if (!mounted.current) return;
        dropPending();
        if (text.includes("cancelled")) {
          showToast(t("settings:scanCancelled", "Scan cancelled"), "info");
          setRows(lastCheck() ?? []);
        } else {
          showToast(t("settings:checkFailed", { defaultValue: "Check failed: {{error}}", error: text }), "err");
          setRows((r) => afterFailedCheck(r));
        }
      } finally {
        if (mounted.current) setChecking(false);
      }
    },
    [showToast, t],
  );

  useEffect(() => {
    mounted.current = true;
    let unlisten: (() => void) | null = null;
    let gone = false;
    // Subscribed before the call: the core reports each tool while the check runs.
    // Events come in bursts (each tool announced, then answered): one redraw a frame.
    const flush = () => {
      const batch = pending.current.queued;
      pending.current = { queued: [], frame: 0 };
      setRows((r) => batch.reduce(applyProgress, r));
    };
    void listen<ToolProgress>(CORE_EVENTS.cliToolsProgress, (e) => {
      if (!e.payload || typeof e.payload.name !== "string") return;
      pending.current.queued.push(e.payload);
      if (!pending.current.frame) pending.current.frame = requestAnimationFrame(flush);
    })
      .then((fn) => {
        if (gone) fn();
        else unlisten = fn;
      })
      .catch(() => {});
    // The host registers a listener as the message arrives, before it reads the next one, and the
    // bridge keeps events that come before the listen's reply: the check need not wait for it.
    void check(false);
    return () => {
      gone = true;
      mounted.current = false;
      dropPending();
      unlisten?.();
    };
  }, [check]);

  const cancel = () => {
    invoke("cancel_cli_tools", {}).catch(() => {});
  };

  const checkVersion = async (tool: string) => {
    setVersionRunning((s) => new Set(s).add(tool));
    showToast(t("settings:checking", { defaultValue: "Checking {{tool}}...", tool }), "info");
    const name = toolDisplayName(tool);
    try {
      const v = await invoke<VersionResult | null>("check_latest_version", { tool });
      if (!v) {
        showToast(t("settings:couldNotCheck", { defaultValue: "Could not check {{tool}}", tool }), "err");
      } else {
        setVersions((all) => ({ ...all, [tool]: v }));
        if (v.update_available) showToast(`${name}: ${v.current ?? ""} → ${v.latest ?? ""}`, "ok");
        else
          showToast(
            `${name}: ${t("settings:upToDateBadge", "Up to date")} (${v.current || t("settings:unknown", "Unknown")})`,
            "ok",
          );
      }
    } catch (err) {
      showToast(t("settings:checkFailed", { defaultValue: "Check failed: {{error}}", error: errorText(err) }), "err");
    } finally {
      setVersionRunning((s) => {
        const n = new Set(s);
        n.delete(tool);
        return n;
      });
    }
  };

  const dropOutput = (tool: string) =>
    setOutputs((o) => {
      const { [tool]: _gone, ...rest } = o;
      return rest;
    });

  const install = async (tool: string) => {
    setInstalling(tool);
    dropOutput(tool);
    showToast(t("settings:installing", { defaultValue: "Installing {{tool}}...", tool }), "info");
    try {
      const answer = await invoke<InstallAnswer>("run_install", {
        tool,
        platform: platformName(navigator.platform || ""),
      });
      const output = answer?.output ?? "";
      setOutputs((o) => ({ ...o, [tool]: output }));
      if (answer?.success) {
        forgetLastCheck();
        void check(true);
        setVersions((all) => {
          const { [tool]: _gone, ...rest } = all;
          return rest;
        });
        dropOutput(tool);
        showToast(t("settings:installSuccess", { defaultValue: "{{tool}} installed successfully", tool }), "ok");
      } else {
        showToast(
          t("settings:installFailed", { defaultValue: "Install failed: {{output}}", output: firstChars(output) }),
          "err",
        );
      }
    } catch (err) {
      const text = errorText(err);
      setOutputs((o) => ({ ...o, [tool]: `Error: ${text}` }));
      showToast(t("settings:error", { defaultValue: "Error: {{error}}", error: text }), "err");
    } finally {
      setInstalling(null);
    }
  };

  const copyLog = async (text: string) => {
    try {
      await writeClipboardText(text);
      showToast(t("common:copied", "Copied"), "ok");
    } catch {
      showToast(t("common:copyFailed", "Copy failed"), "err");
    }
  };

  return (
    <div className="vk-settings-page" data-testid="cli-tools">
      <div className="vk-card">
        <div className="vk-card-title vk-card-title-row">
          <span>{t("settings:cliTools", "CLI Tools")}</span>
          <span className="vk-card-actions">
            {checking && (
              <button type="button" className="vk-button" onClick={cancel} data-testid="cli-tools-cancel">
                {t("common:cancel", "Cancel")}
              </button>
            )}
            <button
              type="button"
              className="vk-button"
              disabled={checking}
              onClick={() => void check(true)}
              data-testid="cli-tools-refresh"
            >
              {checking && <span className="vk-spinner" aria-hidden="true" />} {t("common:refresh", "Refresh")}
            </button>
          </span>
        </div>
        <ViewToastLine toast={toast} testId="cli-tools-toast" />
        {rows.length === 0 ? (
          <div className="vk-empty-state">{t("settings:checkingInstalled", "Checking installed tools...")}</div>
        ) : (
          <ul className="vk-tool-rows">
            {rows.map((row) => {
              const state = rowState(row);
              const busy = installing === row.name || versionRunning.has(row.name);
              const update = updateLine(versions[row.name]);
              const output = outputs[row.name];
              return (
                <li key={row.name} className="vk-tool-row" data-tool={row.name}>
                  <div className="vk-tool-main">
                    <span className="vk-tool-icon">
                      {toolIsAgent(row.name) ? (
                        <AgentLogo agent={row.name} />
                      ) : (
                        <span aria-hidden="true" className="vk-glyph">
                          ⚒
                        </span>
                      )}
                    </span>
                    <span className="vk-tool-name">{toolDisplayName(row.name)}</span>
                    <span className="vk-tool-status" data-testid="tool-status">
                      {state.kind === "checking" && (
                        <>
                          <span className="vk-spinner" aria-hidden="true" />{" "}
                          {t("settings:checking", { defaultValue: "Checking {{tool}}...", tool: row.name })}
                        </>
                      )}
                      {state.kind === "installed" && (
                        <>
                          <span className="vk-ok">✓</span> {state.version ?? t("settings:installed", "Installed")}
                          {state.auth && (
                            <span
                              className="vk-tool-auth"
                              title={state.authDetail ?? undefined}
                              data-testid="tool-auth"
                            >
                              {" • "}
                              {state.auth === "signed_in"
                                ? t("settings:signedIn", "Signed in")
                                : t("settings:loginRequired", "Login required")}
                            </span>
                          )}
                        </>
                      )}
                      {state.kind === "timeout" && (
                        <>
                          <span className="vk-warn">⚠</span> {t("settings:probeTimedOut", "Check timed out")}
                        </>
                      )}
                      {state.kind === "missing" && t("settings:notInstalled", "Not installed")}
                    </span>
                    <span className="vk-tool-controls">
                      {row.checking ? (
                        <span className="vk-spinner" aria-hidden="true" />
                      ) : row.installed ? (
                        <>
                          <button
                            type="button"
                            className="vk-button"
                            disabled={busy}
                            onClick={() => void checkVersion(row.name)}
                          >
                            {t("settings:checkForUpdates", "Check for updates")}
                          </button>
                          {update && (
                            <button
                              type="button"
                              className="vk-button"
                              disabled={installing === row.name}
                              onClick={() => void install(row.name)}
                            >
                              {t("settings:update", "Update")}
                            </button>
                          )}
                        </>
                      ) : (
                        <button
                          type="button"
                          className="vk-button"
                          disabled={busy}
                          onClick={() => void install(row.name)}
                          data-testid="tool-install"
                        >
                          {" "}
                          {t("settings:install", "Install")}
                        </button>
                      )}
                    </span>
                  </div>
                  {update && (
                    <div className="vk-tool-update">
                      {t("settings:updateAvailable", "Update available")} {update}
                    </div>
                  )}
                  {output !== undefined && (
                    <details className="vk-install-output" open data-testid="install-output">
                      <summary>{t("settings:installOutput", "Install output")}</summary>
                      <pre>{output}</pre>
                      <div className="vk-card-actions">
                        <button type="button" className="vk-button" onClick={() => void copyLog(output)}>
                          {t("settings:copyLog", "Copy log")}
                        </button>
                        <button type="button" className="vk-button" onClick={() => dropOutput(row.name)}>
                          {t("settings:dismiss", "Dismiss")}
                        </button>
                      </div>
                    </details>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </div>
  );
}
