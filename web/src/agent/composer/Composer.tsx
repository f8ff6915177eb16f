// The chat's composer: queued prompts, attachments, the prompt field with its slash commands,
// the chips of the meta row (permission mode, repository, agent, context gauge), the controls
// (upload, build/plan, model and effort, dictation, send or stop) and the footer line.
import { type ClipboardEvent, type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "../../frame/bridge";
import { useDeviceInfo } from "../../frame/device";
import { showToast } from "../../frame/toastStore";
import { lastSegment } from "../../services/workspaceTarget";
import { agentDisplayName, agentHas } from "../../services/agentCatalog";
import { pickExplorerRoot } from "../../terminal/explorer/ExplorerPanel";
import { pickFiles, pastedImage, pasteImage, runCommand, useAttachments } from "../attachments/actions";
import { toggleDictation, useDictation } from "../attachments/dictation";
import { chatController, useChatView } from "../chat/chatController";
import { useChatSessions } from "../chat/chatSessionStore";
import type { QueuedPrompt } from "../chat/chatTypes";
import { promptTakesFocusBack } from "../chat/composerFocus";
import { choosableAgents, useChatSelection } from "../chat/selection";
import { isDoubleEnter } from "../chat/sendPlan";
import { useHistoryStore } from "../history/historyStore";
import { panelChat } from "../panel/panelChat";
import { AgentIcon } from "../shell/AgentIcon";
import { projectLabel, projectMenu } from "./agyChips";
import { chooseAgyProject, setAutoApprove, useAgyProjects, useAgyState, useAutoApprove } from "./agyState";
import { COMPACT_BELOW, composerLayout } from "./composerLayout";
import { AgentChoices, Menu, RepoChoices, VariantChoices } from "./ComposerMenus";
import { Attachments, QueuedPrompts, SlashCommands } from "./ComposerParts";
import { ContextGauge } from "./ContextGauge";
import {
  filterAgents,
  footerLine,
  PERMISSION_MODES,
  permissionKey,
  placeholder,
  repoLabel,
  variantLabel,
} from "./composerText";
import { ModelPicker } from "./ModelPicker";
import { modelGroups, offeredVariants, shownModelLabel, splitTypedModel } from "./models";
import { useSuggestionMark } from "./Suggestions";
import { matchingCommands, moveHighlight, type SlashCommand, withoutSlashWord } from "./slashCommands";
import "./composer.css";

const NO_QUEUE: QueuedPrompt[] = [];
const EMPTY: never[] = [];
const NO_MODELS: never[] = [];
type MenuName = "perm" | "repo" | "agent" | "model" | "variant" | "project" | "more" | null;

export function Composer({ running }: { running: boolean }) {
  const { t } = useTranslation();
  const text = useChatView((s) => s.composer);
  const repos = useChatView((s) => s.repos);
  const sel = useChatSelection();
  const blocked = repos.length === 0 || !sel.repoKey;
  const prompt = useRef<HTMLTextAreaElement>(null);
  const opener = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const focusOnRepo = useRef(false);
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
  const [agentQuery, setAgentQuery] = useState("");
  const [agentAt, setAgentAt] = useState(0);
  const [cmdAt, setCmdAt] = useState(0);
  const lastEnter = useRef<number | null>(null);
  const wasRunning = useRef(running);
  const agentChip = useRef<HTMLButtonElement>(null);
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

  useEffect(() => {
    if (blocked || !focusOnRepo.current) return;
    focusOnRepo.current = false;
    const at = document.activeElement;
    if (!at || at === document.body || at === opener.current) prompt.current?.focus();
  }, [blocked]);

  // A turn that ends, or is stopped, hands the keyboard back to the prompt for the next task.
  useEffect(() => {
    const ended = wasRunning.current && !running;
    wasRunning.current = running;
    const field = prompt.current;
    if (!ended || !field || field.disabled) return;
    if (promptTakesFocusBack(document.activeElement, field.closest(".vk-chat-composer"), document.body)) field.focus();
  }, [running]);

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
  // Up and Down walk the menu's entries (wrapping); Escape closes it and hands the keyboard back.
  const closeTo = (back: { current: HTMLElement | null }) => (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      const items = [...e.currentTarget.querySelectorAll<HTMLElement>("[role=menuitemradio]")];
      if (items.length === 0) return;
      e.preventDefault();
      const at = items.indexOf(document.activeElement as HTMLElement);
      const down = e.key === "ArrowDown";
      items[at < 0 ? (down ? 0 : items.length - 1) : moveHighlight(at, down ? 1 : -1, items.length)]?.focus();
      return;
    }
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    setMenu(null);
    back.current?.focus();
  };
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
  const shownAgents = filterAgents(agents, agentDisplayName, agentQuery);

  const run = (cmd: SlashCommand) => {
    chatController.setComposer(withoutSlashWord(text));
    runCommand(cmd);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (commands.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setCmdAt((at) => moveHighlight(at, e.key === "ArrowDown" ? 1 : -1, commands.length));
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        chatController.setComposer("");
        return;
      }
      if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
        e.preventDefault();
        run(commands[Math.min(cmdAt, commands.length - 1)]);
        return;
      }
    }
    if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    if (text.trim() === "" && queue.length > 0) {
      const now = Date.now();
      if (isDoubleEnter(lastEnter.current, now)) {
        lastEnter.current = null;
        chatController.sendNow(queue[0].id);
      } else {
        lastEnter.current = now;
        showToast(t("agentic:doubleEnterToSendQueue"), "info");
      }
      return;
    }
    void chatController.send();
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const file = pastedImage(e.clipboardData?.items);
    if (!file) return;
    e.preventDefault();
    void pasteImage(file);
  };

  const openFolder = async () => {
    focusOnRepo.current = true;
    const path = await pickExplorerRoot(t("explorer:selectFolder"));
    if (!path) {
      focusOnRepo.current = false;
      return;
    }
    const st = await invoke<{ repo_path?: string } | null>("git_status", { dir: path }).catch(() => null);
    if (!st?.repo_path) {
      focusOnRepo.current = false;
      showToast(t("agentic:folderNotRepository", { name: lastSegment(path) || path }), "error");
    }
  };

  const toggle = (m: Exclude<MenuName, null>) => setMenu((cur) => (cur === m ? null : m));

  const onAgentKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setAgentAt((at) => moveHighlight(at, e.key === "ArrowDown" ? 1 : -1, shownAgents.length));
    } else if (e.key === "Enter") {
      e.preventDefault();
      const k = shownAgents[agentAt];
      if (k) chooseAgent(k);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      setMenu(null);
      agentChip.current?.focus();
    }
  };
  const chooseAgent = (k: string) => {
    if (k !== sel.agent) sel.chooseAgent(k);
    setMenu(null);
    setAgentQuery("");
    agentChip.current?.focus();
  };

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
        <div className="vk-composer-anchor">
          <button
            ref={permChip}
            type="button"
            data-menu-button
            className={`vk-composer-chip${sel.permissionMode === "full" ? " vk-elevated" : ""}`}
            title={t("agentic:permissionPolicyTip")}
            aria-haspopup="menu"
            aria-expanded={menu === "perm"}
            onClick={() => toggle("perm")}
            data-testid="permission-chip"
          >
            {t(permissionKey(sel.permissionMode))}
          </button>
          <Menu open={menu === "perm"} label={t("agentic:permissionMode")}>
            <div className="vk-composer-menu-head">{t("agentic:permissionMode")}</div>
            {PERMISSION_MODES.map((m) => (
              <button
                key={m}
                type="button"
                role="menuitemradio"
                aria-checked={sel.permissionMode === m}
                onClick={() => {
                  sel.setPermissionMode(m);
                  setMenu(null);
                }}
              >
                {sel.permissionMode === m ? "✓ " : ""}
                {t(permissionKey(m))}
              </button>
            ))}
            <div className="vk-composer-menu-note">{t("agentic:permissionPolicyTip")}</div>
          </Menu>
        </div>
        {/* -- Antigravity: the auto-approve badge and the project chip */}
        {isAgy && autoApprove ? (
          <button
            type="button"
            className="vk-composer-chip vk-elevated vk-composer-auto-badge"
            title={t("agentic:autoApproveActive")}
            onClick={turnAutoApproveOff}
            data-testid="auto-approve-badge"
          >
            {t("agentic:autoApproveBadge")}
          </button>
        ) : null}
        {isAgy ? (
          <div className="vk-composer-anchor">
            <button
              ref={projectChip}
              type="button"
              data-menu-button
              className="vk-composer-chip"
              title={t("agentic:agyProjectTip", { label: agyLabel })}
              aria-haspopup="menu"
              aria-expanded={menu === "project"}
              onClick={() => toggle("project")}
              data-testid="agy-project-chip"
            >
              {agyLabel}
            </button>
            <Menu open={menu === "project"} label={t("agentic:agyProject")} onKeyDown={closeTo(projectChip)}>
              <div className="vk-composer-menu-head">{t("agentic:agyProject")}</div>
              {projectMenu(t, agyChosen, agyProjects, agyMatched).map((item, i) => (
                <button
                  key={item.id}
                  autoFocus={i === 0}
                  type="button"
                  role="menuitemradio"
                  aria-checked={item.checked}
                  title={item.title || undefined}
                  onClick={() => {
                    chooseAgyProject(item.id);
                    setMenu(null);
                    projectChip.current?.focus();
                  }}
                >
                  <span>
                    {item.checked ? "✓ " : ""}
                    {item.label}
                  </span>
                  {item.sub ? <span className="vk-composer-menu-sub">{item.sub}</span> : null}
                </button>
              ))}
            </Menu>
          </div>
        ) : null}
        {/* -- end Antigravity */}
        <div className="vk-composer-anchor">
          <button
            type="button"
            data-menu-button
            className="vk-composer-chip"
            title={repo?.path || t("git:repo")}
            aria-haspopup="menu"
            aria-expanded={menu === "repo"}
            onClick={() => toggle("repo")}
            data-testid="repo-chip"
          >
            {repoLabel(t, repo)}
          </button>
          <Menu open={menu === "repo"} label={t("git:repo")}>
            <RepoChoices
              repos={repos}
              chosen={sel.repoKey}
              grouped
              onChoose={(key) => (chatController.chooseRepo(key), setMenu(null))}
            />
          </Menu>
        </div>
        {layout.agentChip ? (
          <div className="vk-composer-anchor vk-composer-agent">
            <button
              ref={agentChip}
              type="button"
              data-menu-button
              className="vk-composer-chip"
              title={agentDisplayName(sel.agent) || t("ai:selectAgent")}
              aria-label={layout.agentIconOnly ? agentDisplayName(sel.agent) || t("ai:selectAgent") : undefined}
              aria-haspopup="menu"
              aria-expanded={menu === "agent"}
              onClick={() => {
                setAgentAt(0);
                toggle("agent");
              }}
              data-testid="agent-chip"
            >
              <AgentIcon agent={sel.agent} />
              {layout.agentIconOnly ? null : (
                <span className="vk-composer-agent-name">{agentDisplayName(sel.agent)}</span>
              )}
            </button>
            <Menu open={menu === "agent"} label={t("ai:selectAgent")}>
              <input
                autoFocus
                value={agentQuery}
                placeholder={t("agentic:searchAgents")}
                aria-label={t("agentic:searchAgents")}
                onChange={(e) => {
                  setAgentQuery(e.target.value);
                  setAgentAt(0);
                }}
                onKeyDown={onAgentKey}
              />
              <AgentChoices
                agents={shownAgents}
                chosen={sel.agent}
                highlight={agentAt}
                marked={false}
                onChoose={chooseAgent}
              />
            </Menu>
          </div>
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
        <div className="vk-composer-anchor">
          <button
            ref={moreButton}
            type="button"
            data-menu-button
            className="vk-composer-icon"
            title={t("agentic:moreControls")}
            aria-label={t("agentic:moreControls")}
            aria-haspopup="menu"
            aria-expanded={menu === "more"}
            onClick={() => toggle("more")}
            data-testid="more-controls"
          >
            ⋯
          </button>
          {menu === "more" ? (
            <div
              ref={moreMenu}
              className="vk-composer-menu vk-composer-more"
              role="menu"
              aria-label={t("agentic:moreControls")}
              onKeyDown={closeTo(moreButton)}
            >
              {layout.more.map((entry) => {
                if (entry === "mode")
                  return (
                    <div key="mode" role="group" aria-label={`${t("agentic:build")} / ${t("agentic:plan")}`}>
                      {(["build", "plan"] as const).map((m) => (
                        <button
                          key={m}
                          type="button"
                          role="menuitemradio"
                          aria-checked={sel.mode === m}
                          title={m === "plan" ? t("agentic:planModeTip") : t("agentic:buildModeTip")}
                          onClick={fromMore(() => sel.setMode(m))}
                        >
                          {sel.mode === m ? "✓ " : ""}
                          {t(`agentic:${m}`)}
                        </button>
                      ))}
                    </div>
                  );
                if (entry === "repo")
                  return (
                    <div key="repo" role="group" aria-label={t("git:repo")}>
                      <div className="vk-composer-menu-head">{t("git:repo")}</div>
                      <RepoChoices
                        repos={repos}
                        chosen={sel.repoKey}
                        grouped={false}
                        onChoose={(key) => fromMore(() => chatController.chooseRepo(key))()}
                      />
                    </div>
                  );
                if (entry === "agent")
                  return (
                    <div key="agent" role="group" aria-label={t("ai:selectAgent")}>
                      <div className="vk-composer-menu-head">{t("ai:selectAgent")}</div>
                      <AgentChoices
                        agents={agents}
                        chosen={sel.agent}
                        marked
                        onChoose={(k) => fromMore(() => k !== sel.agent && sel.chooseAgent(k))()}
                      />
                    </div>
                  );
                return (
                  <div key="variant" role="group" aria-label={t("agentic:reasoningEffort")}>
                    <div className="vk-composer-menu-head">{t("agentic:reasoningEffort")}</div>
                    <VariantChoices
                      variants={variants}
                      chosen={sel.variant}
                      marked
                      onChoose={(v) => fromMore(() => sel.chooseVariant(v))()}
                    />
                  </div>
                );
              })}
            </div>
          ) : null}
        </div>
        {/* -- end "More controls" */}
        <span className="vk-chat-spacer" />
        <div className="vk-composer-anchor">
          <button
            type="button"
            data-menu-button
            className="vk-composer-model"
            aria-haspopup="dialog"
            aria-expanded={menu === "model"}
            onClick={() => toggle("model")}
            data-testid="model-button"
          >
            {modelLabel}
          </button>
          {menu === "model" ? (
            <ModelPicker
              local={models}
              providers={providers}
              chosenModel={sel.model}
              chosenVariant={sel.variant}
              freeFirst={sel.freeFirst}
              error={modelError}
              sheet={typeof window !== "undefined" && window.innerWidth < 960}
              onFreeFirst={(on) => sel.setFreeFirst(on)}
              onChoose={(provider, model, variant) => sel.chooseModel(provider, model, variant)}
              onTyped={(typed) => {
                const split = splitTypedModel(
                  typed,
                  models.map((m) => m.id),
                );
                sel.chooseModel(sel.provider, split.model, split.variant ?? sel.variant);
              }}
              onClose={() => setMenu(null)}
            />
          ) : null}
        </div>
        {layout.variantButton && (variants.length > 0 || modelsLoading) ? (
          <div className="vk-composer-anchor vk-composer-variant">
            <button
              type="button"
              data-menu-button
              className="vk-composer-chip"
              disabled={modelsLoading && variants.length === 0}
              title={modelsLoading && variants.length === 0 ? t("agentic:loading") : t("agentic:reasoningEffort")}
              aria-haspopup="menu"
              aria-expanded={menu === "variant"}
              onClick={() => toggle("variant")}
            >
              {variantLabel(sel.variant, t("agentic:defaultVariant"))}
            </button>
            <Menu open={menu === "variant"} label={t("agentic:reasoningEffort")}>
              <VariantChoices
                variants={variants}
                chosen={sel.variant}
                marked={false}
                onChoose={(v) => (sel.chooseVariant(v), setMenu(null))}
              />
            </Menu>
          </div>
        ) : null}
        <button
          type="button"
          className={`vk-composer-icon${recording ? " vk-recording" : ""}`}
          aria-pressed={recording}
          title={recording ? t("agentic:stopDictation") : t("agentic:startDictation")}
          aria-label={recording ? t("agentic:stopDictation") : t("agentic:startDictation")}
          onClick={() => void toggleDictation()}
          data-testid="mic-button"
        >
          {recording ? "■" : "◉"}
        </button>
        {running ? (
          <button
            type="button"
            className="vk-chat-stop"
            title={`${t("ai:stop")} (Esc)`}
            onClick={() => void chatController.stop()}
          >
            {t("ai:stop")}
          </button>
        ) : (
          <button
            type="button"
            className="vk-chat-send"
            disabled={text.trim() === "" || blocked}
            onClick={() => void chatController.send()}
          >
            {t("common:send")}
          </button>
        )}
      </div>
      <div className="vk-composer-footer" data-testid="composer-footer">
        {footerLine(t, messages, false, running)}
      </div>
    </div>
  );
}
