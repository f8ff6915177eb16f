// The page itself never scrolls, and an on-screen keyboard's height reaches the views as the
// style variable "--kb-inset".
import { useEffect, useState } from "react";
import { WINDOW_EVENTS } from "../frame/windowEvents";

declare global {
  interface Window {
    __native_kb_inset?: unknown;
  }
}

export function usePinnedPage(): void {
  useEffect(() => {
    const reset = () => {
      if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
      const el = document.scrollingElement;
      if (el && (el.scrollTop !== 0 || el.scrollLeft !== 0)) {
        el.scrollTop = 0;
        el.scrollLeft = 0;
      }
    };
    window.addEventListener("scroll", reset);
    return () => window.removeEventListener("scroll", reset);
  }, []);
}

function setInset(height: number): void {
  const root = document.documentElement;
  root.style.setProperty("--kb-inset", `${height}px`);
  root.classList.toggle("kb-open", height > 80);
  window.dispatchEvent(new Event("resize"));
}

export function useKeyboardInset(): void {
  useEffect(() => {
    const onNative = (ev: Event) => {
      const h = (ev as CustomEvent<{ height?: unknown } | null>).detail?.height;
      const fromGlobal = typeof window.__native_kb_inset === "number" ? window.__native_kb_inset : 0;
      setInset(typeof h === "number" && Number.isFinite(h) ? h : fromGlobal);
    };
    window.addEventListener(WINDOW_EVENTS.kbInsetChange, onNative);
    const vv = window.visualViewport;
    if (window.__native_kb_inset !== undefined || !vv) {
      return () => window.removeEventListener(WINDOW_EVENTS.kbInsetChange, onNative);
    }
    let last = 0;
    const measure = () => {
      const inset = Math.max(0, Math.round(window.innerHeight - vv.height));
      if (Math.abs(inset - last) < 2) return;
      last = inset;
      setInset(inset);
    };
    vv.addEventListener("resize", measure);
    vv.addEventListener("scroll", measure);
    return () => {
      window.removeEventListener(WINDOW_EVENTS.kbInsetChange, onNative);
      vv.removeEventListener("resize", measure);
      vv.removeEventListener("scroll", measure);
    };
  }, []);
}

export const RESIZE_JUMP_PX = 80;
export const RESIZE_TRANSITION_MS = 480;

// A jump in window size (maximizing, rotating a tablet) reflows every view at once; a short
// transition hides the reflow. Gradual drags stay below the jump and get none.
export function useResizeTransition(): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    let last = { width: window.innerWidth, height: window.innerHeight };
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onResize = () => {
      const next = { width: window.innerWidth, height: window.innerHeight };
      const jump =
        Math.abs(next.width - last.width) >= RESIZE_JUMP_PX || Math.abs(next.height - last.height) >= RESIZE_JUMP_PX;
      last = next;
      if (!jump) return;
      if (timer !== null) clearTimeout(timer);
      setActive(true);
      timer = setTimeout(() => {
        timer = null;
        setActive(false);
      }, RESIZE_TRANSITION_MS);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
  return active;
}
