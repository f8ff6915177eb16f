// A view's own short notice, kept inside the view: each new one replaces the shown one, and it
// goes after three seconds (or the view's own time).
import { useCallback, useEffect, useRef, useState } from "react";

export type ViewToastType = "ok" | "err" | "info";

export interface ViewToast {
  msg: string;
  type: ViewToastType;
}

export const VIEW_TOAST_MS = 3000;

export function useViewToast(shownMs = VIEW_TOAST_MS): [ViewToast | null, (msg: string, type: ViewToastType) => void] {
  const [toast, setToast] = useState<ViewToast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback(
    (msg: string, type: ViewToastType) => {
      if (timer.current) clearTimeout(timer.current);
      setToast({ msg, type });
      timer.current = setTimeout(() => setToast(null), shownMs);
    },
    [shownMs],
  );
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [toast, show];
}

export function ViewToastLine({ toast, testId }: { toast: ViewToast | null; testId: string }) {
  if (!toast) return null;
  return (
    <div
      className={`vk-view-toast vk-view-toast-${toast.type}`}
      role={toast.type === "err" ? "alert" : "status"}
      data-testid={testId}
    >
      {toast.msg}
    </div>
  );
}
