// The place a pane gives its terminal's widget. The widget itself outlives the pane (see
// terminalSession): a pane that goes only hands the widget back, and the next pane that shows
// the same terminal takes it with its screen and scrollback as they were.
import { useLayoutEffect, useEffect, useRef } from "react";
import { useTabStore } from "../services/tabStore";
import { acquireSession, type TerminalPaneProps, type TerminalSession } from "./terminalSession";
import "./terminal.css";

export type { TerminalPaneProps };

export function TerminalPane(props: TerminalPaneProps) {
  const slotRef = useRef<HTMLDivElement>(null);
  const sessionRef = useRef<TerminalSession | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const isActive = useTabStore((s) => s.activeTabId === props.tabId);

  useLayoutEffect(() => {
    const slot = slotRef.current!;
    const session = acquireSession(propsRef.current, slot);
    sessionRef.current = session;
    return () => {
      sessionRef.current = null;
      session.release(slot);
    };
  }, [props.id]);

  useEffect(() => {
    sessionRef.current?.update(props);
  });

  // A tab that comes to the front shows its own pane's widget (a terminal shown in two tabs
  // follows the one in front) and measures it again.
  useEffect(() => {
    if (!isActive) return;
    const session = sessionRef.current;
    if (session && slotRef.current) session.claim(slotRef.current);
    const t = setTimeout(() => sessionRef.current?.refit(), 200);
    return () => clearTimeout(t);
  }, [isActive]);

  return <div className="vk-term-slot" ref={slotRef} />;
}
