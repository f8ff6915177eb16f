// The centre of terminal mode: the terminal view is always mounted, the editor once it was
// first used, and every other view while it is the chosen one.
import { Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { useUiStore } from "../frame/uiStore";
import { TerminalView } from "../terminal/TerminalView";
import { LazyFileEditor, useEditorStore } from "../terminal/editorStore";
import { SshPanel } from "../terminal/ssh/SshPanel";
import { SettingsView } from "../settings/SettingsView";
import { showTerminal } from "./navigation";


function AboutFrame() {
  const { t } = useTranslation();
  return (
    <div className="vk-view vk-fade" data-testid="about-view">
      <div className="vk-view-head">
        <button type="button" className="vk-button" onClick={showTerminal}>
          {t("about:back")}
        </button>
        <h1>{t("about:about")}</h1>
      </div>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}

function EmptyView({ id }: { id: string }) {
  const { t } = useTranslation();
  return (
    <div className="vk-view vk-fade" data-testid={`view-${id}`}>
      <div className="vk-empty-state">{t("common:notAvailableYet")}</div>
    </div>
  );
}

function Editor() {
  const doc = useEditorStore((s) => s.doc);
  if (!doc) return <EmptyView id="editor" />;
  return (
    <Suspense fallback={null}>
      <LazyFileEditor path={doc.path} initialText={doc.text} />
    </Suspense>
  );
}

export function Centre() {
  const active = useUiStore((s) => s.activePanel);
  const doc = useEditorStore((s) => s.doc);
  const [editorUsed, setEditorUsed] = useState(active === "editor");
  useEffect(() => {
    if (active === "editor" || doc) setEditorUsed(true);
  }, [active, doc]);
  return (
    <main className="vk-centre" data-testid="centre" data-view={active}>
      <div className="vk-centre-slot" hidden={active !== "terminal"} onContextMenu={(e) => e.preventDefault()}>
        <TerminalView />
      </div>
      {editorUsed && (
        <div className="vk-centre-slot" hidden={active !== "editor"}>
          <Editor />
        </div>
      )}
      {active === "settings" && <SettingsView />}
      {active === "about" && <AboutFrame />}
      {/* Phones and tablets reach the saved SSH connections as a view of their own. */}
      {active === "ssh" && (
        <div className="vk-view vk-fade" data-testid="view-ssh">
          <SshPanel />
        </div>
      )}
      {!["terminal", "editor", "settings", "about", "ssh"].includes(active) && <EmptyView id={active} />}
    </main>
  );
}
