// A terminal pane's layout: it fits at once when it can, after the fonts, a few times while the
// page settles and debounced after size changes (the soft keyboard's included), and takes the
// theme, font and cursor settings in place.
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { Terminal } from "@xterm/xterm";
import { computeDeviceInfo, readDeviceEnvironment } from "../frame/device";
import { useUiStore } from "../frame/uiStore";
import { WINDOW_EVENTS } from "../frame/windowEvents";
import { useThemeStore } from "../theme/themeStore";
import { terminalFontFamily, terminalTheme } from "./terminalWidget";

export function isVisible(el: HTMLElement): boolean {
  if (el.offsetParent === null) return false;
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

// The widget, with the page's settings, opened in its container (in the page: it measures its
// font when it opens).
export function openTerminal(container: HTMLElement): { term: Terminal; fit: FitAddon } {
  const ui = useUiStore.getState();
  const term = new Terminal({
    cursorBlink: ui.cursorBlink,
    fontSize: ui.fontSize || 14,
    fontFamily: terminalFontFamily(ui.fontFamily),
    scrollback: 2000,
    smoothScrollDuration: 0,
    allowProposedApi: true,
    drawBoldTextInBrightColors: true,
    minimumContrastRatio: 1,
    convertEol: true,
    allowTransparency: false,
    macOptionClickForcesSelection: true,
    overviewRuler: { width: 1 },
    theme: terminalTheme(useThemeStore.getState().theme),
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new SearchAddon());
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = "11";
  term.open(container);
  return { term, fit };
}

export interface LayoutContext {
  term: Terminal;
  fit: FitAddon;
  container: HTMLElement;
  doFit(): void;
  fitAtFrame(): void;
  refit(): void;
  later(ms: number, fn: () => void): void;
  disposed(): boolean;
  onDispose(fn: () => void): void;
}

export function watchLayout(ctx: LayoutContext): void {
  const { term, fit, container, doFit, fitAtFrame, refit, later } = ctx;
  // Fitting: at once when possible, after the fonts, a few times while layout settles, and
  // debounced after size changes.
  const debounced: ReturnType<typeof setTimeout>[] = [];
  const onSizeChange = () => {
    debounced.forEach(clearTimeout);
    debounced.length = 0;
    debounced.push(setTimeout(doFit, 100), setTimeout(doFit, 500));
  };
  // The soft keyboard changed the visible area: measure while it moves.
  // On phones and tablets the view also keeps to the bottom while the keyboard moves.
  const touchLayout = !computeDeviceInfo(readDeviceEnvironment()).isDesktop;
  const onInset = () => {
    fitAtFrame();
    for (const ms of [50, 150, 300, 500]) later(ms, doFit);
    if (touchLayout) for (const ms of [50, 250]) later(ms, () => term.scrollToBottom());
  };
  window.addEventListener("resize", onSizeChange);
  window.addEventListener(WINDOW_EVENTS.kbInsetChange, onInset);
  const observer = new ResizeObserver(onSizeChange);
  observer.observe(container);
  ctx.onDispose(() => {
    window.removeEventListener(WINDOW_EVENTS.kbInsetChange, onInset);
    window.removeEventListener("resize", onSizeChange);
    observer.disconnect();
    debounced.forEach(clearTimeout);
  });
  if (isVisible(container)) {
    try {
      fit.fit();
    } catch {
      // measured again below
    }
  }
  fitAtFrame();
  document.fonts?.ready.then(() => !ctx.disposed() && doFit()).catch(() => {});
  for (const ms of [50, 150, 300]) later(ms, doFit);

  // The widget measures its font when the family or size is set. A face that is still loading
  // then is measured with a fallback's metrics, so once it has loaded the family is set again.
  const remeasure = () => {
    const family = term.options.fontFamily ?? "";
    term.options.fontFamily = `${family} `;
    term.options.fontFamily = family;
  };
  const loadFont = () => {
    const font = `${term.options.fontSize}px ${term.options.fontFamily}`;
    document.fonts
      ?.load(font)
      .then((faces) => {
        if (!ctx.disposed() && faces.length > 0) {
          remeasure();
          refit();
        }
      })
      .catch(() => {});
  };
  loadFont();

  // Theme, font and cursor settings apply in place; the size is sent again after the refit.
  const applyOptions = () => {
    const settings = useUiStore.getState();
    const fontSize = settings.fontSize || 14;
    const fontFamily = terminalFontFamily(settings.fontFamily);
    const colours = terminalTheme(useThemeStore.getState().theme);
    const sameColours = JSON.stringify(term.options.theme) === JSON.stringify(colours);
    if (term.options.cursorBlink !== settings.cursorBlink) term.options.cursorBlink = settings.cursorBlink;
    const sameFont = term.options.fontSize === fontSize && term.options.fontFamily === fontFamily;
    if (sameFont && sameColours) return;
    term.options.fontSize = fontSize;
    term.options.fontFamily = fontFamily;
    if (!sameColours) term.options.theme = colours;
    refit();
    if (!sameFont) loadFont();
  };
  ctx.onDispose(useUiStore.subscribe(applyOptions));
  ctx.onDispose(useThemeStore.subscribe(applyOptions));
}
