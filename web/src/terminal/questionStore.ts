// One question to the user at a time, answered in the page: the close of unsaved text and a save
// over a file changed on disk need three answers, which the host's message box does not offer.
import { create } from "zustand";

export interface Choice {
  id: string;
  label: string;
}

export interface Question {
  title: string;
  message: string;
  choices: Choice[];
  // The answer of Escape, the close button and a click beside the box.
  cancel: string;
  // The choice that has the keyboard when the question shows.
  primary: string;
}

interface Asked extends Question {
  resolve(choice: string): void;
}

interface QuestionState {
  asked: Asked | null;
  ask(question: Question): Promise<string>;
  answer(choice: string): void;
}

export const useQuestionStore = create<QuestionState>()((set, get) => ({
  asked: null,
  ask(question) {
    // A second question while one shows: the first counts as cancelled, nothing is decided twice.
    get().asked?.resolve(get().asked!.cancel);
    return new Promise<string>((resolve) => set({ asked: { ...question, resolve } }));
  },
  answer(choice) {
    const asked = get().asked;
    if (!asked) return;
    set({ asked: null });
    asked.resolve(choice);
  },
}));

export const ask = (question: Question) => useQuestionStore.getState().ask(question);
