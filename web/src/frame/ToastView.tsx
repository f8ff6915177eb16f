import { toastStore, useToast } from "./toastStore";

export function ToastView() {
  const toast = useToast((s) => s.toast);
  if (!toast) return null;
  return (
    <div
      className={`vk-toast vk-toast-${toast.type}`}
      role="status"
      aria-live="polite"
      onClick={() => toastStore.getState().dismiss(toast.id)}
    >
      {toast.message}
    </div>
  );
}
