// The welcome's four suggestion cards under an empty conversation: a click fills the prompt
// (and marks the card), a click on the marked card takes it back.
import { useTranslation } from "react-i18next";
import { create } from "zustand";
import { currentDeviceInfo } from "../../frame/device";
import { chatController, useChatView } from "../chat/chatController";
import { promptField } from "../chat/composerFocus";
import { cardsDimmed, clickSuggestion, shownMark, SUGGESTIONS } from "./suggestions";
import "./composer.css";

export const useSuggestionMark = create<{ marked: string | null }>()(() => ({ marked: null }));

export function Suggestions() {
  const { t } = useTranslation();
  const text = useChatView((s) => s.composer);
  const marked = useSuggestionMark((s) => s.marked);
  const promptOf = (id: string) => t(SUGGESTIONS.find((s) => s.id === id)?.promptKey ?? "");
  const mark = shownMark(marked, text, promptOf);
  const dimmed = cardsDimmed(text, mark);

  const click = (id: string) => {
    const next = clickSuggestion(mark, id, promptOf(id), text);
    if (next) {
      useSuggestionMark.setState({ marked: next.marked });
      chatController.setComposer(next.text);
    }
    if (currentDeviceInfo().isMobile) return;
    const field = promptField();
    if (field && !field.disabled) {
      const end = next ? next.text.length : field.value.length;
      field.focus();
      field.setSelectionRange(end, end);
    }
  };

  return (
    <div
      className={`vk-suggestions${dimmed ? " vk-dimmed" : ""}`}
      role="group"
      aria-label={t("agentic:sugHint")}
      data-testid="suggestions"
    >
      <div className="vk-suggestions-hint">{t("agentic:sugHint")}</div>
      <div className="vk-suggestions-grid">
        {SUGGESTIONS.map((s) => (
          <button
            key={s.id}
            type="button"
            className={`vk-suggestion${mark === s.id ? " vk-marked" : ""}`}
            aria-pressed={mark === s.id}
            aria-disabled={dimmed}
            data-suggestion={s.id}
            onClick={() => click(s.id)}
          >
            <span className="vk-suggestion-title">{t(s.titleKey)}</span>
            <span className="vk-suggestion-prompt">{t(s.promptKey)}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
