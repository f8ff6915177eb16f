// The model picker: the groups of the model list folded by effort, a search, "Free" first, and
// a field for a typed id when the list failed. Given its lists and choices as props, so another
// chat mode (the control panel's) can open it over its own providers.
import { type KeyboardEvent, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { chooseEntry, foldByEffort, type LocalModel, type ModelEntry, modelGroups, type PanelProvider } from "./models";

export interface ModelPickerProps {
  local: readonly LocalModel[];
  providers: readonly PanelProvider[];
  chosenModel: string;
  chosenVariant: string;
  freeFirst: boolean;
  error: string;
  sheet: boolean;
  onFreeFirst(on: boolean): void;
  // A folded entry chosen: the group's provider id, the model and the variant.
  onChoose(provider: string, model: string, variant: string): void;
  onTyped(text: string): void;
  onClose(): void;
}

const isChosen = (e: ModelEntry, model: string) =>
  e.base === model || e.singleId === model || Object.values(e.byEffort).includes(model);

export function ModelPicker(p: ModelPickerProps) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [typed, setTyped] = useState("");
  const field = useRef<HTMLInputElement>(null);
  const groups = useMemo(
    () => modelGroups(p.local, p.providers, p.freeFirst, search),
    [p.local, p.providers, p.freeFirst, search],
  );
  useEffect(() => field.current?.focus(), []);
  const close = () => {
    setSearch("");
    p.onClose();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
  const useTyped = () => {
    if (typed.trim() === "") return;
    p.onTyped(typed.trim());
    close();
  };
  return (
    <div
      className={p.sheet ? "vk-model-picker vk-model-sheet" : "vk-model-picker"}
      role="dialog"
      aria-label={t("agentic:chooseModel")}
      onKeyDown={onKey}
      data-testid="model-picker"
    >
      {p.error ? (
        <div className="vk-model-error">
          <div className="vk-model-error-text">{p.error}</div>
          <div className="vk-model-typed">
            <input
              value={typed}
              placeholder={t("agentic:typeModelName")}
              aria-label={t("agentic:typeModelName")}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && useTyped()}
              data-testid="model-typed"
            />
            <button type="button" className="vk-button vk-small" onClick={useTyped}>
              {t("agentic:useModel")}
            </button>
          </div>
        </div>
      ) : null}
      <div className="vk-model-search">
        <input
          ref={field}
          value={search}
          placeholder={t("agentic:searchModels")}
          aria-label={t("agentic:searchModels")}
          onChange={(e) => setSearch(e.target.value)}
        />
        <button
          type="button"
          className="vk-model-free"
          aria-pressed={p.freeFirst}
          title={p.freeFirst ? t("agentic:freeModelsFirst") : t("agentic:showAllModels")}
          onClick={() => p.onFreeFirst(!p.freeFirst)}
        >
          {t("agentic:free")}
        </button>
      </div>
      <div className="vk-model-groups" role="listbox" aria-label={t("agentic:chooseModel")}>
        {groups.length === 0 ? (
          <div className="vk-model-empty">
            {search.trim() ? t("agentic:noModelsMatchSearch") : t("agentic:noModelsAvailable")}
          </div>
        ) : (
          groups.map((g) => {
            const entries = foldByEffort(g.models);
            return (
              <div key={`${g.provider}|${g.realProvider}`} className="vk-model-group">
                <div className="vk-model-group-head">
                  {g.provider} <span className="vk-model-count">{g.models.length}</span>
                </div>
                {entries.map((e) => (
                  <button
                    key={e.base}
                    type="button"
                    role="option"
                    aria-selected={isChosen(e, p.chosenModel)}
                    className="vk-model-entry"
                    onClick={() => {
                      const c = chooseEntry(e, p.chosenVariant);
                      p.onChoose(g.realProvider, c.model, c.variant);
                      close();
                    }}
                  >
                    <span className="vk-model-label">{e.label}</span>
                    {e.label.toLowerCase().includes("free") ? (
                      <span className="vk-model-badge">{t("agentic:free")}</span>
                    ) : null}
                    {e.efforts.length > 0 ? <span className="vk-model-efforts">{e.efforts.join(" · ")}</span> : null}
                  </button>
                ))}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
