// The one-time shell check of a desktop page: without a working shell the terminals cannot run.
// Nothing is saved; the check runs again at the next start unless permission was granted.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../frame/bridge";
import { Modal } from "../ui/Modal";

interface ShellDetection {
  path?: string | null;
  method?: string | null;
  exists?: boolean;
}

type CheckState = { phase: "idle" } | { phase: "scanning" } | { phase: "missing"; result: ShellDetection | null };

export function ShellCheck({ enabled }: { enabled: boolean }) {
  const { t } = useTranslation();
  const [state, setState] = useState<CheckState>({ phase: "idle" });
  useEffect(() => {
    if (!enabled) return;
    let cancelled = false;
    (async () => {
      try {
        const granted = await invoke<string | null>("get_setting", { key: "permissionGranted" });
        if (granted === "true") return;
      } catch {
        // an unreadable setting does not skip the check
      }
      if (cancelled) return;
      setState({ phase: "scanning" });
      let result: ShellDetection | null = null;
      try {
        result = await invoke<ShellDetection>("detect_shell_detailed", {});
      } catch {
        result = null;
      }
      if (cancelled) return;
      if (result && (result.exists === true || result.method === "mobile-ssh")) setState({ phase: "idle" });
      else setState({ phase: "missing", result });
    })();
    return () => {
      cancelled = true;
    };
  }, [enabled]);

  if (state.phase === "scanning") {
    return (
      <div className="vk-scan-overlay" role="status" aria-live="polite">
        <span className="vk-spinner" aria-hidden="true" /> {t("common:scanning")}
      </div>
    );
  }
  if (state.phase !== "missing") return null;
  const close = () => setState({ phase: "idle" });
  return (
    <Modal
      open
      title={t("settings:shellAccessRequired")}
      onClose={close}
      testId="shell-check"
      actions={
        <>
          <button type="button" className="vk-button primary" onClick={close}>
            {t("common:continue")}
          </button>
          <button type="button" className="vk-button" onClick={close}>
            {t("common:skipForNow")}
          </button>
        </>
      }
    >
      <p>{t("settings:shellAccessText")}</p>
      <dl className="vk-shell-rows">
        <dt>{t("settings:detected")}</dt>
        <dd>{state.result?.path || t("settings:notFound")}</dd>
        <dt>{t("settings:method")}</dt>
        <dd>{state.result?.method || t("common:unknown")}</dd>
      </dl>
      <p className="vk-warning">⚠{t("settings:shellNotFound")}</p>
    </Modal>
  );
}
