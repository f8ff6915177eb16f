// The row of keys a soft keyboard lacks, under the terminal on phones and tablets. Every key
// types into the terminal the user works in, as if typed there, and leaves the keyboard there.
import { useEffect, useLayoutEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { showToast } from "../../frame/toastStore";
import { dispatchWindowEvent } from "../../frame/windowEvents";
import { copyWithToast } from "../../services/clipboard";
import { selectionCounts } from "./gestures";
import { applyModifiers, CONTROL_LETTERS, controlCode, KEY_BYTES, ROW_CHARACTERS, type RowKey } from "./keyBytes";
import { useKeyRow } from "./keyRowStore";
import { SELECT_MODE_CHANGED_EVENT, SELECT_MODE_TOGGLE_EVENT } from "./touchController";
import { currentTouchTerminal } from "./touchTerminals";
import "./touch.css";

const ARROWS: readonly [RowKey, string][] = [
  ["Left", "←"],
  ["Up", "↑"],
  ["Down", "↓"],
  ["Right", "→"],
];
const NAVIGATION: readonly [RowKey, string][] = [
  ["Home", "Home"],
  ["End", "End"],
  ["PgUp", "PgUp"],
  ["PgDn", "PgDn"],
];
const FUNCTION_KEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}` as RowKey);

function typeInto(text: string) {
  const target = currentTouchTerminal();
  if (!target) return;
  target.input(applyModifiers(text, useKeyRow.getState().take()));
  if (!target.container.contains(document.activeElement)) target.focus();
}

// The click a browser makes of a tap comes within this long of the lift. It is let go whichever
// key it lands on: a key that changes the row (the form, Fn) puts another key under the finger.
const CLICK_AFTER_LIFT_MS = 800;
let liftedAt = -Infinity;

function Key({
  label,
  title,
  onPress,
  active,
  testId,
}: {
  label: string;
  title?: string;
  onPress(): void;
  active?: boolean;
  testId?: string;
}) {
  return (
    <button
      type="button"
      tabIndex={-1}
      className={active ? "vk-mobkey active" : "vk-mobkey"}
      aria-pressed={active === undefined ? undefined : active}
      title={title}
      aria-label={title}
      data-key={testId ?? label}
      // The press never takes the keyboard away from the terminal.
      onPointerDown={(e) => e.preventDefault()}
      onMouseDown={(e) => e.preventDefault()}
      // A finger's key goes out as it lifts, without waiting for the click the browser makes of
      // the tap a frame or two later; that click is then let go. A finger that scrolls the row
      // instead is cancelled by the browser and sends nothing.
      onPointerUp={(e) => {
        if (e.pointerType === "mouse") return;
        liftedAt = e.timeStamp;
        onPress();
      }}
      onClick={(e) => {
        if (e.timeStamp - liftedAt < CLICK_AFTER_LIFT_MS) return;
        onPress();
      }}
    >
      {label}
    </button>
  );
}

export function MobileKeyBar() {
  const { t } = useTranslation();
  const row = useKeyRow();
  const bar = useRef<HTMLDivElement>(null);

  // The pane refits to what the row leaves it whenever the row's height changes.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!el) return;
    const root = document.documentElement;
    let height = -1;
    const publish = () => {
      const h = Math.round(el.getBoundingClientRect().height);
      if (h === height) return;
      height = h;
      root.style.setProperty("--mobkey-h", `${h}px`);
      window.dispatchEvent(new Event("resize"));
    };
    publish();
    const observer = new ResizeObserver(publish);
    observer.observe(el);
    return () => {
      observer.disconnect();
      root.style.setProperty("--mobkey-h", "0px");
      window.dispatchEvent(new Event("resize"));
    };
  }, []);

  useEffect(() => {
    const onChanged = (e: Event) =>
      useKeyRow.getState().setSelectMode(!!(e as CustomEvent<{ active?: boolean }>).detail?.active);
    window.addEventListener(SELECT_MODE_CHANGED_EVENT, onChanged);
    return () => window.removeEventListener(SELECT_MODE_CHANGED_EVENT, onChanged);
  }, []);

  const key = (k: RowKey, label: string = k) => (
    <Key key={k} label={label} testId={k} onPress={() => typeInto(KEY_BYTES[k])} />
  );
  const control = (letter: string) => (
    <Key
      key={`^${letter}`}
      label={`^${letter}`}
      onPress={() =>
        typeInto(applyModifiers(controlCode(letter)!, { ctrl: false, alt: useKeyRow.getState().take().alt }))
      }
    />
  );
  const character = (ch: string) => <Key key={ch} label={ch} onPress={() => typeInto(ch)} />;
  const hideKeyboard = () => {
    const el = document.activeElement as HTMLElement | null;
    el?.blur?.();
  };
  const toggleSelect = () =>
    dispatchWindowEvent(SELECT_MODE_TOGGLE_EVENT, { active: !useKeyRow.getState().selectMode });
  const copy = () => {
    const target = currentTouchTerminal();
    const text = target?.term.hasSelection() ? target.term.getSelection() : "";
    if (!text) {
      showToast(t("touch:nothingSelected"), "info");
      return;
    }
    const { lines, chars } = selectionCounts(text);
    void copyWithToast(text, t("touch:copied", { lines, chars }));
    if (useKeyRow.getState().selectMode) dispatchWindowEvent(SELECT_MODE_TOGGLE_EVENT, { active: false });
  };
  const toggle = (
    <Key
      key="form"
      label={row.twoLine ? "▼" : "▲"}
      title={row.twoLine ? t("touch:fewerKeys") : t("touch:moreKeys")}
      testId="form"
      onPress={row.toggleForm}
    />
  );
  const fn = row.group === "fn";
  const controls = [control("C"), control("V"), ...CONTROL_LETTERS.filter((l) => l !== "C" && l !== "V").map(control)];

  return (
    // The keys are the terminal's, which reads left to right whatever the page's language.
    <div
      ref={bar}
      dir="ltr"
      className={row.twoLine ? "vk-mobkeys two-line" : "vk-mobkeys"}
      role="toolbar"
      aria-label={t("touch:keyRow")}
      data-testid="mobile-key-bar"
    >
      {row.twoLine ? (
        <>
          <div className="vk-mobkeys-line">
            {key("Esc")}
            {key("Tab")}
            <Key label="Ctrl" testId="Ctrl" active={row.ctrl} onPress={row.toggleCtrl} />
            <Key label="Alt" testId="Alt" active={row.alt} onPress={row.toggleAlt} />
            <Key label="Fn" testId="Fn" active={fn} onPress={row.toggleGroup} />
            {ARROWS.map(([k, l]) => key(k, l))}
            {NAVIGATION.map(([k, l]) => key(k, l))}
            <Key label="⌄" title={t("touch:hideKeyboard")} testId="hide" onPress={hideKeyboard} />
            <Key label={t("touch:select")} testId="Select" active={row.selectMode} onPress={toggleSelect} />
            <Key label={t("touch:copy")} testId="Copy" onPress={copy} />
            {toggle}
          </div>
          <div className="vk-mobkeys-line">
            {fn ? FUNCTION_KEYS.map((k) => key(k)) : [...controls, ...ROW_CHARACTERS.map(character)]}
          </div>
        </>
      ) : (
        <div className="vk-mobkeys-line">
          {toggle}
          {fn ? (
            <>
              {FUNCTION_KEYS.map((k) => key(k))}
              {ARROWS.map(([k, l]) => key(k, l))}
              {NAVIGATION.map(([k, l]) => key(k, l))}
            </>
          ) : (
            <>
              {controls.slice(0, 2)}
              {ARROWS.map(([k, l]) => key(k, l))}
              {controls.slice(2)}
              {ROW_CHARACTERS.map(character)}
              {NAVIGATION.map(([k, l]) => key(k, l))}
            </>
          )}
        </div>
      )}
    </div>
  );
}
