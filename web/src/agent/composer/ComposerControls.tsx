// The composer's controls beside the prompt: "More controls" (what the compact row folds away)
// and the model button with its picker and the reasoning effort.
import type { KeyboardEvent, RefObject } from "react";
import { useTranslation } from "react-i18next";
import { chatController } from "../chat/chatController";
import type { RepoTarget } from "../chat/chatTypes";
import type { SelectionState } from "../chat/selection";
import type { ChipMenus } from "./ComposerChips";
import { toggleDictation } from "../attachments/dictation";
import { AgentChoices, Menu, RepoChoices, VariantChoices } from "./ComposerMenus";
import type { ComposerLayout } from "./composerLayout";
import { variantLabel } from "./composerText";
import { ModelPicker } from "./ModelPicker";
import { type LocalModel, type PanelProvider, splitTypedModel } from "./models";

export function MoreControls({
  menu,
  toggle,
  moreButton,
  moreMenu,
  onMenuKey,
  fromMore,
  entries,
  sel,
  repos,
  agents,
  variants,
}: Omit<ChipMenus, "setMenu"> & {
  moreButton: RefObject<HTMLButtonElement | null>;
  moreMenu: RefObject<HTMLDivElement | null>;
  onMenuKey(e: KeyboardEvent): void;
  fromMore(act: () => void): () => void;
  entries: ComposerLayout["more"];
  sel: SelectionState;
  repos: RepoTarget[];
  agents: string[];
  variants: string[];
}) {
  const { t } = useTranslation();
  return (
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
          onKeyDown={onMenuKey}
        >
          {entries.map((entry) => {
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
  );
}

export function ModelControls({
  menu,
  toggle,
  setMenu,
  modelLabel,
  models,
  providers,
  modelError,
  modelsLoading,
  sel,
  variants,
  variantButton,
}: ChipMenus & {
  modelLabel: string;
  models: readonly LocalModel[];
  providers: PanelProvider[];
  modelError: string;
  modelsLoading: boolean;
  sel: SelectionState;
  variants: string[];
  variantButton: boolean;
}) {
  const { t } = useTranslation();
  return (
    <>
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
      {variantButton && (variants.length > 0 || modelsLoading) ? (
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
    </>
  );
}

/** Dictation, and send (or stop while a turn runs). */
export function SendControls({
  running,
  recording,
  sendable,
}: {
  running: boolean;
  recording: boolean;
  sendable: boolean;
}) {
  const { t } = useTranslation();
  return (
    <>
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
        <button type="button" className="vk-chat-send" disabled={!sendable} onClick={() => void chatController.send()}>
          {t("common:send")}
        </button>
      )}
    </>
  );
}
