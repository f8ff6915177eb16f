// The page's question box (questionStore.ts): a title, a line of explanation and a button a
// choice; the primary choice has the keyboard, Escape cancels.
import { useEffect, useRef } from "react";
import { Modal } from "../ui/Modal";
import { useQuestionStore } from "./questionStore";

export function QuestionDialog() {
  const asked = useQuestionStore((s) => s.asked);
  const answer = useQuestionStore((s) => s.answer);
  const primary = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (asked) primary.current?.focus();
  }, [asked]);
  return (
    <Modal
      open={!!asked}
      title={asked?.title ?? ""}
      onClose={() => asked && answer(asked.cancel)}
      testId="question-dialog"
      actions={asked?.choices.map((c) => (
        <button
          key={c.id}
          ref={c.id === asked.primary ? primary : undefined}
          type="button"
          className={c.id === asked.primary ? "vk-button primary" : "vk-button"}
          data-choice={c.id}
          onClick={() => answer(c.id)}
        >
          {c.label}
        </button>
      ))}
    >
      <div className="vk-question-message">{asked?.message}</div>
    </Modal>
  );
}
