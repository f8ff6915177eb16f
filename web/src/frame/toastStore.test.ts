import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createToastStore, listenAppToast } from "./toastStore";

describe("ToastStore", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("numbers toasts from 1 and clears one after its duration", () => {
    const store = createToastStore();
    expect(store.getState().push("saved", "success")).toBe(1);
    expect(store.getState().toast).toEqual({ id: 1, message: "saved", type: "success" });
    vi.advanceTimersByTime(3999);
    expect(store.getState().toast?.id).toBe(1);
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });

  it("gives a replacing toast its full time; the replaced toast's timer never clears it", () => {
    const store = createToastStore();
    store.getState().push("a");
    vi.advanceTimersByTime(3000);
    store.getState().push("b");
    expect(store.getState().toast).toEqual({ id: 2, message: "b", type: "info" });
    vi.advanceTimersByTime(1000); // "a" would have expired here
    expect(store.getState().toast?.message).toBe("b");
    vi.advanceTimersByTime(2999);
    expect(store.getState().toast?.message).toBe("b");
    vi.advanceTimersByTime(1);
    expect(store.getState().toast).toBeNull();
  });

  it("dismisses only the shown toast when an id is given", () => {
    const store = createToastStore();
    store.getState().push("a");
    store.getState().push("b");
    store.getState().dismiss(1);
    expect(store.getState().toast?.message).toBe("b");
    store.getState().dismiss(2);
    expect(store.getState().toast).toBeNull();
    store.getState().push("c", "error", 10_000);
    store.getState().dismiss();
    expect(store.getState().toast).toBeNull();
    // The cancelled timer must not clear a later toast that happens to be shown then.
    store.getState().push("d", "info", 20_000);
    vi.advanceTimersByTime(10_000);
    expect(store.getState().toast?.message).toBe("d");
  });

  it("pushes the window event app-toast with defaults for missing fields", () => {
    const store = createToastStore();
    const stop = listenAppToast(store);
    window.dispatchEvent(new CustomEvent("app-toast", { detail: { message: "Copied", type: "success" } }));
    expect(store.getState().toast).toMatchObject({ message: "Copied", type: "success" });
    window.dispatchEvent(new CustomEvent("app-toast", { detail: {} }));
    expect(store.getState().toast).toMatchObject({ message: "...", type: "info" });
    window.dispatchEvent(new CustomEvent("app-toast"));
    expect(store.getState().toast).toMatchObject({ id: 3, message: "...", type: "info" });
    stop();
    window.dispatchEvent(new CustomEvent("app-toast", { detail: { message: "late" } }));
    expect(store.getState().toast?.id).toBe(3);
  });
});
