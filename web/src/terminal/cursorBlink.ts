// The cursor's blink, kept by a timer of the pane rather than the widget's CSS animation. The DOM
// renderer blinks its cursor with an infinite CSS animation, and while one runs Chromium draws a
// frame at every refresh and gives each frame the page's thread first: a keystroke's echo, in
// the core 1.3 ms after the key, waited for a frame before its message was even handled, and
// was drawn a frame later (28 to 32 ms from the key, 3.4 ms with the blink off). A class
// changed twice a second leaves the page idle between two changes. terminal.css turns the
// widget's animation off and draws the hidden half of the blink under BLINK_OFF_CLASS.
//
// The phase starts again, cursor shown, whenever the widget draws, as the animation did when the
// cursor's row was drawn anew: a cursor that moves with typing stays in sight.

// The widget's animation: 1 s, shown for the first half, hidden for the second.
export const BLINK_HALF_MS = 500;
export const BLINK_OFF_CLASS = "vk-cursor-off";
// The widget marks the cursor with this class while it blinks (focused, blink asked for by the
// setting or by the program).
const BLINKING_CURSOR = ".xterm-cursor-blink";

export interface BlinkHost {
  // The pane's element, holding the widget's rows.
  element: HTMLElement;
  // Subscribes to the widget's draws.
  onRender(fn: () => void): { dispose(): void };
  now(): number;
  schedule(fn: () => void, ms: number): () => void;
}

export function attachCursorBlink(host: BlinkHost): () => void {
  const { element } = host;
  let hidden = false;
  let lastShown = host.now();
  let cancel: (() => void) | null = null;
  const setHidden = (on: boolean) => {
    if (hidden === on) return;
    hidden = on;
    element.classList.toggle(BLINK_OFF_CLASS, on);
  };
  const tick = () => {
    cancel = null;
    const since = host.now() - lastShown;
    // Drawn meanwhile: the shown half runs from that draw.
    if (!hidden && since < BLINK_HALF_MS) return arm(BLINK_HALF_MS - since);
    // Nothing blinks (no focus, the blink off): nothing is changed, so nothing is drawn.
    if (!hidden && element.querySelector(BLINKING_CURSOR) === null) {
      lastShown = host.now();
      return arm(BLINK_HALF_MS);
    }
    setHidden(!hidden);
    if (!hidden) lastShown = host.now();
    arm(BLINK_HALF_MS);
  };
  const arm = (ms: number) => {
    cancel = host.schedule(tick, ms);
  };
  const drawn = host.onRender(() => {
    lastShown = host.now();
    setHidden(false);
  });
  arm(BLINK_HALF_MS);
  return () => {
    cancel?.();
    cancel = null;
    drawn.dispose();
    setHidden(false);
  };
}
