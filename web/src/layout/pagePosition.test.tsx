import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RESIZE_TRANSITION_MS, useResizeTransition } from "./pagePosition";

function resizeTo(width: number, height: number) {
  vi.stubGlobal("innerWidth", width);
  vi.stubGlobal("innerHeight", height);
  act(() => {
    window.dispatchEvent(new Event("resize"));
  });
}

describe("view transition on a jump in window size", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resizeTo(1200, 800);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("plays for a change of 80 px or more in either direction, and not for steps below it", () => {
    const { result } = renderHook(() => useResizeTransition());
    // A drag of small steps adds up to far more than 80 px without a transition.
    for (let w = 1179; w >= 1000; w -= 21) resizeTo(w, 800);
    expect(result.current).toBe(false);

    resizeTo(1000, 720);
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(RESIZE_TRANSITION_MS - 1));
    expect(result.current).toBe(true);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toBe(false);

    resizeTo(1080, 720);
    expect(result.current).toBe(true);
  });
});
