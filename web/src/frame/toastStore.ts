// The page's one toast. A newer toast replaces the shown one outright, and only the newest
// toast's timer may clear it.
import { createStore, type StoreApi, useStore } from "zustand";
import { WINDOW_EVENTS } from "./windowEvents";

export type ToastType = "info" | "success" | "error" | "warning";

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

export interface ToastState {
  toast: Toast | null;
  push(message: string, type?: ToastType, durationMs?: number): number;
  dismiss(id?: number): void;
}

export const TOAST_DURATION_MS = 4000;

export function createToastStore(): StoreApi<ToastState> {
  let nextId = 1;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return createStore<ToastState>()((set, get) => ({
    toast: null,
    push(message, type = "info", durationMs = TOAST_DURATION_MS) {
      const id = nextId++;
      cancelTimer();
      set({ toast: { id, message, type } });
      timer = setTimeout(() => {
        timer = null;
        if (get().toast?.id === id) set({ toast: null });
      }, durationMs);
      return id;
    },
    dismiss(id) {
      const shown = get().toast;
      if (id !== undefined && shown?.id !== id) return;
      cancelTimer();
      set({ toast: null });
    },
  }));
}

export const toastStore = createToastStore();

export function useToast<T>(selector: (state: ToastState) => T): T {
  return useStore(toastStore, selector);
}

export interface AppToastDetail {
  message?: string;
  type?: ToastType;
}

// Any view raises a toast with window.dispatchEvent(new CustomEvent("app-toast", {detail})).
export function listenAppToast(store: StoreApi<ToastState> = toastStore, target: Window = window): () => void {
  const onToast = (ev: Event) => {
    const detail = ((ev as CustomEvent<AppToastDetail | null>).detail ?? {}) as AppToastDetail;
    store.getState().push(detail.message ?? "...", detail.type ?? "info");
  };
  target.addEventListener(WINDOW_EVENTS.appToast, onToast);
  return () => target.removeEventListener(WINDOW_EVENTS.appToast, onToast);
}

export function showToast(message: string, type: ToastType = "info"): void {
  window.dispatchEvent(new CustomEvent<AppToastDetail>(WINDOW_EVENTS.appToast, { detail: { message, type } }));
}
