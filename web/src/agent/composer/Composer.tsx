// The chat's composer: queued prompts, attachments, the prompt field with its slash commands,
// the chips of the meta row (permission mode, repository, agent, context gauge), the controls
// (upload, build/plan, model and effort, dictation, send or stop) and the footer line.
import { type ClipboardEvent, type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useDeviceInfo } from "../../frame/device";
import { showToast } from "../../frame/toastStore";
import { agentDisplayName, agentHas } from "../../services/agentCatalog";
import { pickFiles, pastedImage, pasteImage, runCommand, useAttachments } from "../attachments/actions";
import { useDictation } from "../attachments/dictation";
import { chatController, useChatView } from "../chat/chatController";
import { useChatSessions } from "../chat/chatSessionStore";
import type { QueuedPrompt } from "../chat/chatTypes";
import { choosableAgents, useChatSelection } from "../chat/selection";
import { isDoubleEnter } from "../chat/sendPlan";
import { useHistoryStore } from "../history/historyStore";
import { panelChat } from "../panel/panelChat";
import { projectLabel } from "./agyChips";
import { setAutoApprove, useAgyProjects, useAgyState, useAutoApprove } from "./agyState";
import { COMPACT_BELOW, composerLayout } from "./composerLayout";
import { AgentChip, AgyChips, PermissionChip, RepoChip, useAgentMenu } from "./ComposerChips";
import { ModelControls, MoreControls, SendControls } from "./ComposerControls";
import { promptKeyAction } from "./promptKeys";
import { type MenuName, menuKeys } from "./ComposerMenus";
import { Attachments, QueuedPrompts, SlashCommands } from "./ComposerParts";
import { ContextGauge } from "./ContextGauge";
import { footerLine, placeholder } from "./composerText";
import { modelGroups, offeredVariants, shownModelLabel } from "./models";
import { useSuggestionMark } from "./Suggestions";
import { useComposerFocus } from "./useComposerFocus";
import { matchingCommands, moveHighlight, type SlashCommand, withoutSlashWord } from "./slashCommands";
import "./composer.css";

const NO_QUEUE: QueuedPrompt[] = [];
const EMPTY: never[] = [];
const NO_MODELS: never[] = [];

export function Composer({ running }: { running: boolean }) {
  const { t } = useTranslation();
  const text = useChatView((s) => s.composer);
  const repos = useChatView((s) => s.repos);
  const sel = useChatSelection();
  const blocked = repos.length === 0 || !sel.repoKey;
  const prompt = useRef<HTMLTextAreaElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const activeKey = useChatSessions((s) => s.activeKey);
  const queue = useChatSessions((s) => (activeKey ? (s.queues[activeKey] ?? NO_QUEUE) : NO_QUEUE));
  const messages = useChatSessions((s) => (activeKey ? (s.sessions[activeKey]?.messages ?? EMPTY) : EMPTY));
  const usage = useChatView((s) => (activeKey ? s.usage[activeKey] : undefined));
  const pickerRequest = useAttachments((s) => s.modelPickerRequest);
  const recording = useDictation((s) => s.recording);
  const cliModels = useHistoryStore((s) => s.models);
  const modelsLoading = useHistoryStore((s) => s.modelsLoading);
  const modelError = useHistoryStore((s) => s.modelError);
  // The control panel's providers, as the panel chat keeps them (last cached when it is away).
  const providers = panelChat.store((s) => s.providers);
  // A control-panel repository runs on the panel: only its providers' models are offered.
  const models = sel.repoKey?.startsWith("pdl:") === true ? NO_MODELS : cliModels;
  const [menu, setMenu] = useState<MenuName>(null);
  const [cmdAt, setCmdAt] = useState(0);
  const lastEnter = useRef<number | null>(null);
  // -- Antigravity chips, "More controls" and the compact row
  const device = useDeviceInfo();
  const controls = useRef<HTMLDivElement>(null);
  const [controlsWidth, setControlsWidth] = useState(0);
  const permChip = useRef<HTMLButtonElement>(null);
  const projectChip = useRef<HTMLButtonElement>(null);
  const autoToggle = useRef<HTMLButtonElement>(null);
  const moreButton = useRef<HTMLButtonElement>(null);
  const moreMenu = useRef<HTMLDivElement>(null);
  const autoApprove = useAutoApprove();
  const agyProjects = useAgyState((s) => s.projects);
  const agyMatched = useAgyState((s) => s.matched);
  const agyChosen = useAgyState((s) => s.chosen);
  // -- end Antigravity chips

  const commands = useMemo(() => matchingCommands(text), [text]);
  const slashKey = commands.join(",");
  useEffect(() => setCmdAt(0), [slashKey]);
  useEffect(() => {
    if (pickerRequest > 0) setMenu("model");
  }, [pickerRequest]);

  // Every menu closes when the pointer goes down outside it.
  useEffect(() => {
    if (menu === null) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (
        target &&
        root.current?.contains(target) &&
        target.closest(".vk-composer-menu, .vk-model-picker, [data-menu-button]")
      )
        return;
      setMenu(null);
    };
    document.addEventListener("pointerdown", onDown, true);
    return () => document.removeEventListener("pointerdown", onDown, true);
  }, [menu]);

  const openFolder = useComposerFocus(running, blocked, prompt, opener);

  const groups = useMemo(() => modelGroups(models, providers, sel.freeFirst), [models, providers, sel.freeFirst]);
  // Folded once per list or choice, not on every keystroke the composer redraws for.
  const variants = useMemo(() => offeredVariants(sel.model, models, groups), [sel.model, models, groups]);
  const modelLabel = useMemo(
    () => (sel.model ? shownModelLabel(sel.model, groups, t("common:model")) : t("agentic:chooseModel")),
    [sel.model, groups, t],
  );
  const repo = chatController.repoByKey(sel.repoKey);
  // -- Antigravity chips, "More controls" and the compact row
  const isAgy = agentHas(sel.agent, "projects");
  useAgyProjects(sel.agent, repo && repo.mode !== "pandrel" ? repo.path : null);
  const layout = composerLayout({
    windowWidth: device.width,
    controlsWidth,
    mobile: device.isMobile,
    agent: sel.agent,
    variants: variants.length,
  });
  useEffect(() => {
    const el = controls.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    // Only "narrower than the compact width or not" matters: a resize within either side draws nothing.
    const watch = new ResizeObserver(() => setControlsWidth(Math.min(el.getBoundingClientRect().width, COMPACT_BELOW)));
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  useEffect(() => {
    if (menu === "more") moreMenu.current?.querySelector<HTMLElement>("button")?.focus();
  }, [menu]);
  const agyLabel = projectLabel(t, agyChosen, agyProjects, agyMatched);
  const closeTo = (back: { current: HTMLElement | null }) => menuKeys(() => setMenu(null), back);
  const turnAutoApproveOff = () => {
    setAutoApprove(false);
    (autoToggle.current ?? permChip.current)?.focus();
  };
  const fromMore = (act: () => void) => () => {
    act();
    setMenu(null);
    moreButton.current?.focus();
  };
  // -- end Antigravity chips
  const agents = choosableAgents(sel.chatVisibility);
  const agentMenu = useAgentMenu(sel, agents, setMenu);

  const run = (cmd: SlashCommand) => {
    chatController.setComposer(withoutSlashWord(text));
    runCommand(cmd);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = promptKeyAction(
      { key: e.key, shift: e.shiftKey, composing: e.nativeEvent.isComposing },
      commands.length,
      text.trim() === "",
      queue.length,
    );
    if (action === null) return;
    e.preventDefault();
    if (action === "up" || action === "down") {
      setCmdAt((at) => moveHighlight(at, action === "down" ? 1 : -1, commands.length));
    } else if (action === "clear") {
      e.stopPropagation();
      chatController.setComposer("");
    } else if (action === "run") {
      run(commands[Math.min(cmdAt, commands.length - 1)]);
    } else if (action === "queued") {
      const now = Date.now();
      if (isDoubleEnter(lastEnter.current, now)) {
        lastEnter.current = null;
        chatController.sendNow(queue[0].id);
      } else {
        lastEnter.current = now;
        showToast(t("agentic:doubleEnterToSendQueue"), "info");
      }
    } else {
      void chatController.send();
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = pastedImage(e.clipboardData?.items);
    if (!file) return;
    e.preventDefault();
    void pasteImage(file);
  };

  const toggle = (m: Exclude<MenuName, null>) => setMenu((cur) => (cur === m ? null : m));

  return (
    <div className="vk-chat-composer" ref={root}>
      <QueuedPrompts queue={queue} />
      {blocked ? (
        <div className="vk-chat-norepo" data-testid="chat-no-repo">
          <span>{t("agentic:noRepoHint")}</span>
          <button ref={opener} type="button" className="vk-button vk-small" onClick={() => void openFolder()}>
            {t("agentic:openFolder")}
          </button>
        </div>
      ) : null}

      <div className="vk-composer-meta">
        <PermissionChip sel={sel} menu={menu} toggle={toggle} setMenu={setMenu} permChip={permChip} />
        {/* -- Antigravity: the auto-approve badge and the project chip */}
        {isAgy ? (
          <AgyChips
            menu={menu}
            toggle={toggle}
            setMenu={setMenu}
            autoApprove={autoApprove}
            turnAutoApproveOff={turnAutoApproveOff}
            projectChip={projectChip}
            label={agyLabel}
            agy={{ chosen: agyChosen, projects: agyProjects, matched: agyMatched }}
            onMenuKey={closeTo(projectChip)}
          />
        ) : null}
        {/* -- end Antigravity */}
        <RepoChip repo={repo} repos={repos} chosen={sel.repoKey} menu={menu} toggle={toggle} setMenu={setMenu} />
        {layout.agentChip ? (
          <AgentChip sel={sel} menu={menu} toggle={toggle} iconOnly={layout.agentIconOnly} agentMenu={agentMenu} />
        ) : null}
        <span className="vk-chat-spacer" />
        <ContextGauge agent={sel.agent} usage={usage ?? null} model={sel.model} models={models} />
      </div>

      <Attachments />

      <div className="vk-composer-field">
        <SlashCommands commands={commands} at={cmdAt} onRun={run} />
        <textarea
          ref={prompt}
          className="vk-chat-prompt"
          dir="auto"
          rows={3}
          value={text}
          placeholder={placeholder(t, {
            repos: repos.length,
            blocked,
            plan: sel.mode === "plan",
            panelActive: false,
            agentName: agentDisplayName(sel.agent),
          })}
          disabled={blocked}
          onChange={(e) => {
            useSuggestionMark.setState({ marked: null });
            chatController.setComposer(e.target.value);
          }}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          data-testid="chat-prompt"
        />
      </div>

      <div
        ref={controls}
        className={`vk-chat-controls${layout.compact ? " vk-compact" : ""}`}
        data-testid="composer-controls"
      >
        <button
          type="button"
          className="vk-composer-icon"
          title={t("agentic:attachFiles")}
          aria-label={t("agentic:attachFiles")}
          onClick={() => void pickFiles()}
          disabled={blocked}
          data-testid="attach-button"
        >
          ⊕
        </button>
        {layout.modeToggle ? (
          <button
            type="button"
            className="vk-chat-mode"
            title={sel.mode === "plan" ? t("agentic:planModeTip") : t("agentic:buildModeTip")}
            onClick={() => sel.setMode(sel.mode === "plan" ? "build" : "plan")}
          >
            {sel.mode === "plan" ? t("agentic:plan") : t("agentic:build")}
          </button>
        ) : null}
        {/* -- Antigravity's auto-approve toggle and "More controls" */}
        {isAgy && layout.autoApproveToggle ? (
          <button
            ref={autoToggle}
            type="button"
            className={`vk-composer-chip vk-composer-auto${autoApprove ? " vk-elevated" : ""}`}
            aria-pressed={autoApprove}
            aria-label={t("agentic:autoApprove")}
            title={autoApprove ? t("agentic:autoApproveOnTip") : t("agentic:autoApproveOffTip")}
            onClick={() => setAutoApprove(!autoApprove)}
            data-testid="auto-approve-toggle"
          >
            {layout.compact ? "⚡" : t("agentic:autoApprove")}
          </button>
        ) : null}
        <MoreControls
          menu={menu}
          toggle={toggle}
          moreButton={moreButton}
          moreMenu={moreMenu}
          onMenuKey={closeTo(moreButton)}
          fromMore={fromMore}
          entries={layout.more}
          sel={sel}
          repos={repos}
          agents={agents}
          variants={variants}
        />
        {/* -- end "More controls" */}
        <span className="vk-chat-spacer" />
        <ModelControls
          menu={menu}
          toggle={toggle}
          setMenu={setMenu}
          modelLabel={modelLabel}
          models={models}
          providers={providers}
          modelError={modelError}
          modelsLoading={modelsLoading}
          sel={sel}
          variants={variants}
          variantButton={layout.variantButton}
        />
        <SendControls running={running} recording={recording} sendable={text.trim() !== "" && !blocked} />
      </div>
      <div className="vk-composer-footer" data-testid="composer-footer">
        {footerLine(t, messages, false, running)}
      </div>
    </div>
  );
}
