import { useEffect, useState } from "react";
import "./panel.css";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import {
  mcpAccessOn,
  pasteClearText,
  pasteStatsOf,
  pasteStatsText,
  type PasteStats,
  savedKeyText,
  testPanDrelConnection,
  type TestOutcome,
} from "./advanced";
import { Card, UrlKeyFields } from "./Card";

export function AdvancedTab() {
  const { t } = useTranslation();
  const [mcp, setMcp] = useState<boolean | null>(null);
  const [stats, setStats] = useState<PasteStats | null>(null);
  const [clearing, setClearing] = useState(false);
  const [cleared, setCleared] = useState("");
  const [url, setUrl] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [status, setStatus] = useState("");
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    invoke<string | null>("get_setting", { key: "tarnixMcpAccess" }).then(
      (v) => live && setMcp(mcpAccessOn(typeof v === "string" ? v : null)),
      () => live && setMcp(false),
    );
    invoke<{ count: number; bytes: number }>("paste_tmp_stats", {}).then(
      (s) => live && setStats(pasteStatsOf(s)),
      () => live && setStats(null),
    );
    Promise.all([
      invoke<string | null>("get_setting", { key: "panDrelUrl" }).catch(() => null),
      invoke<string | null>("pandrel_api_key_get", {}).catch(() => null),
    ]).then(([u, k]) => {
      if (!live) return;
      setUrl(typeof u === "string" ? u : "");
      const key = typeof k === "string" ? k : "";
      setApiKey(key);
      const s = savedKeyText(key);
      setStatus(t(s.key, s.values));
    });
    return () => {
      live = false;
    };
  }, [t]);

  const clearPasted = async () => {
    setClearing(true);
    try {
      setCleared(
        pasteClearText(await invoke<{ removed: number; bytes: number; skipped: number }>("paste_tmp_clear", {})),
      );
    } catch (error) {
      setCleared(pasteClearText({ error: error instanceof Error ? error.message : String(error) }));
    }
    setStats(pasteStatsOf(await invoke<{ count: number; bytes: number }>("paste_tmp_stats", {}).catch(() => null)));
    setClearing(false);
  };

  const switchMcp = (on: boolean) => {
    setMcp(on);
    invoke("save_setting", { key: "tarnixMcpAccess", value: on ? "1" : "0" }).catch(() => setMcp(!on));
  };

  const save = async (): Promise<boolean> => {
    await invoke("save_setting", { key: "panDrelUrl", value: url }).catch(() => {});
    try {
      await invoke("pandrel_api_key_set", { secret: apiKey });
    } catch {
      setStatus(t("settings:panDrelKeychainRefused"));
      return false;
    }
    const s = savedKeyText(apiKey);
    setStatus(t(s.key, s.values));
    return true;
  };

  const show = (o: TestOutcome) => setStatus(o.text ?? t(o.key!, o.values));

  const test = async () => {
    setBusy(true);
    const outcome = await testPanDrelConnection(url, apiKey);
    if (outcome.ok) {
      // The connection is saved only once the panel took the key.
      if (await save()) {
        show(outcome);
        window.dispatchEvent(new Event("pandrel-settings-changed"));
      }
    } else show(outcome);
    setBusy(false);
  };

  return (
    <div className="vk-settings-tab-body" data-testid="advanced-tab">
      <Card title={t("settings:tarnixMcpAccess")} testId="advanced-mcp">
        <label className="vk-setting-row">
          <span className="vk-setting-label">
            {t("settings:tarnixMcpAccess")}
            <span className="vk-setting-description">{t("settings:tarnixMcpAccessHint")}</span>
          </span>
          <input
            type="checkbox"
            role="switch"
            className="vk-switch"
            name="tarnixMcpAccess"
            checked={mcp === true}
            disabled={mcp === null}
            onChange={(e) => switchMcp(e.target.checked)}
          />
        </label>
      </Card>
      <Card title={t("settings:tempFiles")} testId="advanced-temp">
        <div className="vk-setting-row">
          <span className="vk-setting-label">{t("settings:pastedImages")}</span>
          <span data-testid="paste-stats">{pasteStatsText(stats)}</span>
          <button
            type="button"
            className="vk-button"
            disabled={clearing || !stats || stats.count === 0}
            onClick={() => void clearPasted()}
          >
            {clearing ? "…" : t("settings:clearTempFiles")}
          </button>
        </div>
        {cleared && (
          <div className="vk-status-line" data-testid="paste-cleared" role="status">
            {cleared}
          </div>
        )}
      </Card>
      <Card title={t("settings:panDrelConnection")} testId="advanced-pandrel">
        <form
          className="vk-form-grid"
          onSubmit={(e) => {
            e.preventDefault();
            void test();
          }}
        >
          <UrlKeyFields
            urlName="panDrelUrl"
            keyName="panDrelApiKey"
            urlPlaceholder="https://panel.example:6543"
            url={url}
            apiKey={apiKey}
            onUrl={setUrl}
            onApiKey={setApiKey}
          />
          <div className="vk-status-line" role="status" data-testid="pandrel-status">
            {status}
          </div>
          <div className="vk-button-row">
            <button type="button" className="vk-button" disabled={busy} onClick={() => void save()}>
              {t("common:save")}
            </button>
            <button type="submit" className="vk-button vk-button-primary" disabled={busy}>
              {t("settings:testConnection")}
            </button>
          </div>
        </form>
      </Card>
    </div>
  );
}
