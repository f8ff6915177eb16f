// The Antigravity notices at the top of agent mode: not signed in (read at start and whenever
// the window gains focus, shown only while Antigravity is the chat's agent), and an account
// rotation for 12 s.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke, listen } from "../../frame/bridge";
import { CORE_EVENTS } from "../../frame/windowEvents";
import { agentHas } from "../../services/agentCatalog";
import { useChatSelection } from "../chat/selection";
import { ROTATION_NOTICE_MS, rotationText, type Rotation } from "./agyNotices";

export function AgyNotices() {
  const { t } = useTranslation();
  const [signedOut, setSignedOut] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [rotation, setRotation] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A user of another agent has no reason to sign in to Antigravity.
  const agent = useChatSelection((s) => s.agent);
  const antigravity = agentHas(agent, "accounts");
  useEffect(() => {
    if (!antigravity) {
      setSignedOut(false);
      return;
    }
    let live = true;
    const read = () =>
      void invoke<{ loggedIn?: unknown } | null>("agy_auth_state", {}).then(
        (s) => live && setSignedOut(s?.loggedIn === false),
        () => {},
      );
    read();
    window.addEventListener("focus", read);
    return () => {
      live = false;
      window.removeEventListener("focus", read);
    };
  }, [antigravity]);
  useEffect(() => {
    let off: (() => void) | null = null;
    let closed = false;
    void listen(CORE_EVENTS.agyAccountRotated, (e) => {
      const text = rotationText(t, (e.payload ?? {}) as Rotation);
      if (!text) return;
      setRotation(text);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setRotation(null), ROTATION_NOTICE_MS);
    })
      .then((u) => (closed ? u() : (off = u)))
      .catch(() => {});
    return () => {
      closed = true;
      off?.();
      if (timer.current) clearTimeout(timer.current);
    };
  }, [t]);
  return (
    <>
      {signedOut && !dismissed ? (
        <div className="vk-agy-notice" role="status" data-testid="agy-signed-out">
          <span>{t("agentic:agySignedOut")}</span>
          <button type="button" className="vk-button vk-small" onClick={() => setDismissed(true)}>
            {t("agentic:accountRotatedDismiss")}
          </button>
        </div>
      ) : null}
      {rotation ? (
        <div className="vk-agy-notice" role="status" data-testid="agy-rotated">
          <span>{rotation}</span>
          <button
            type="button"
            className="vk-button vk-small"
            aria-label={t("common:close")}
            onClick={() => setRotation(null)}
          >
            ×
          </button>
        </div>
      ) : null}
    </>
  );
}
