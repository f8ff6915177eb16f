import { type RefObject, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useFeatureFlags } from "../frame/device";
import { useUiStore } from "../frame/uiStore";
import { followControlPanel, useControlPanel } from "../services/controlPanel";
import { showTerminal } from "../services/navigation";
import { visiblePanels } from "../services/panels";

export function ActivityBar() {
  const { t } = useTranslation();
  const configured = useControlPanel((s) => s.configured);
  const flags = useFeatureFlags();
  const showExplorer = useUiStore((s) => s.showExplorer);
  const showSearch = useUiStore((s) => s.showSearch);
  const leftPanel = useUiStore((s) => s.leftPanel);
  const leftPanelVisible = useUiStore((s) => s.leftPanelVisible);
  const activePanel = useUiStore((s) => s.activePanel);
  useEffect(followControlPanel, []);
  const scroller = useRef<HTMLDivElement>(null);
  const more = useMoreToScroll(scroller);

  const panels = visiblePanels({ controlPanel: configured, browserFlag: flags.browser, showExplorer, showSearch });
  const choose = (id: string) => {
    const ui = useUiStore.getState();
    if (ui.leftPanel === id && ui.leftPanelVisible) {
      ui.setLeftPanelVisible(false);
      return;
    }
    ui.setLeftPanel(id);
    if (!ui.leftPanelVisible) ui.setLeftPanelVisible(true);
  };
  const centre = [
    { id: "editor", title: t("sidebar:editor"), icon: "✎", run: () => useUiStore.getState().setActivePanel("editor") },
    { id: "terminal", title: t("sidebar:terminal"), icon: ">_", run: showTerminal },
    {
      id: "settings",
      title: t("sidebar:settings"),
      icon: "⚙",
      run: () => useUiStore.getState().setActivePanel("settings"),
    },
  ];
  return (
    <nav className="vk-activity-bar" data-testid="activity-bar">
      <div className="vk-activity-panels" ref={scroller} data-more={more || undefined}>
        {panels.map((p) => (
          <button
            type="button"
            key={p.id}
            data-panel={p.id}
            title={t(p.titleKey)}
            aria-label={t(p.titleKey)}
            aria-pressed={leftPanelVisible && leftPanel === p.id}
            className={leftPanelVisible && leftPanel === p.id ? "vk-activity-button active" : "vk-activity-button"}
            onClick={() => choose(p.id)}
          >
            <span aria-hidden="true" className="vk-glyph">
              {p.icon}
            </span>
          </button>
        ))}
      </div>
      <div className="vk-activity-divider" />
      {centre.map((c) => (
        <button
          type="button"
          key={c.id}
          data-view={c.id}
          title={c.title}
          aria-label={c.title}
          className={activePanel === c.id ? "vk-activity-button active" : "vk-activity-button"}
          onClick={c.run}
        >
          <span aria-hidden="true" className="vk-glyph">
            {c.icon}
          </span>
        </button>
      ))}
      <div className="vk-activity-fill" />
      <button
        type="button"
        className="vk-activity-button"
        title={leftPanelVisible ? t("sidebar:closePane") : t("sidebar:explorer")}
        aria-label={leftPanelVisible ? t("sidebar:closePane") : t("sidebar:explorer")}
        onClick={() => useUiStore.getState().toggleLeftPanel()}
        data-testid="toggle-left-panel"
      >
        <span aria-hidden="true">{leftPanelVisible ? "⟨" : "⟩"}</span>
      </button>
    </nav>
  );
}

// Which ends of a scrolled list hold more than is shown ("above", "below", "both"), or "" when
// all of it is in view: the bar's panel buttons say so while the views below them stay in place.
function useMoreToScroll(ref: RefObject<HTMLDivElement | null>): string {
  const [more, setMore] = useState("");
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const above = el.scrollTop > 1;
      const below = el.scrollTop + el.clientHeight < el.scrollHeight - 1;
      setMore(above && below ? "both" : above ? "above" : below ? "below" : "");
    };
    measure();
    el.addEventListener("scroll", measure, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    const mutations = typeof MutationObserver === "function" ? new MutationObserver(measure) : null;
    mutations?.observe(el, { childList: true });
    window.addEventListener("resize", measure);
    return () => {
      el.removeEventListener("scroll", measure);
      observer?.disconnect();
      mutations?.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [ref]);
  return more;
}
