// One CodeMirror view for every text file. Each open file keeps its own editor state (document,
// selection, undo history) while the user types and switches tabs; the view only swaps states.
// A file's state is made anew only when its text was loaded again from outside.
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  HighlightStyle,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { useEffect, useRef } from "react";
import { useEditorStore, type OpenFile } from "../editorStore";
import { syntaxModeFor } from "./fileKinds";
import { loadLanguage } from "./languages";

// Colours come from the theme's terminal palette, so a theme change needs no new state.
const themeStyle = HighlightStyle.define([
  {
    tag: [tags.keyword, tags.controlKeyword, tags.moduleKeyword, tags.operatorKeyword],
    color: "var(--terminal-magenta)",
  },
  { tag: [tags.string, tags.special(tags.string), tags.regexp], color: "var(--terminal-green)" },
  {
    tag: [tags.comment, tags.lineComment, tags.blockComment],
    color: "var(--terminal-bright-black)",
    fontStyle: "italic",
  },
  { tag: [tags.number, tags.bool, tags.null, tags.atom], color: "var(--terminal-yellow)" },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: "var(--terminal-blue)" },
  { tag: [tags.typeName, tags.className, tags.namespace], color: "var(--terminal-cyan)" },
  { tag: [tags.tagName, tags.heading], color: "var(--terminal-red)", fontWeight: "bold" },
  { tag: [tags.attributeName, tags.propertyName], color: "var(--terminal-bright-blue)" },
  { tag: tags.link, textDecoration: "underline" },
  { tag: tags.invalid, color: "var(--error)" },
]);

const look = EditorView.theme({
  "&": {
    height: "100%",
    fontSize: "13px",
    backgroundColor: "var(--terminal-background)",
    color: "var(--terminal-foreground)",
  },
  ".cm-content": { caretColor: "var(--terminal-cursor)" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--terminal-cursor)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
    backgroundColor: "var(--terminal-selection)",
  },
  ".cm-gutters": {
    backgroundColor: "var(--terminal-background)",
    color: "var(--terminal-bright-black)",
    borderRight: "1px solid var(--border)",
  },
  ".cm-activeLine, .cm-activeLineGutter": { backgroundColor: "var(--file-explorer-selected)" },
  "&.cm-focused .cm-matchingBracket, .cm-matchingBracket": {
    backgroundColor: "rgba(128, 128, 128, 0.2)",
    outline: "1px solid rgba(128, 128, 128, 0.6)",
  },
  ".cm-scroller": { fontFamily: "var(--font-mono, monospace)" },
});

const shared: Extension = [
  lineNumbers(),
  highlightActiveLine(),
  highlightActiveLineGutter(),
  history(),
  foldGutter(),
  indentOnInput(),
  syntaxHighlighting(themeStyle),
  syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
  bracketMatching(),
  highlightSelectionMatches(),
  look,
];

interface Kept {
  state: EditorState;
  revision: number;
  language: Compartment;
}

function makeState(file: OpenFile, language: Compartment): EditorState {
  const path = file.path;
  return EditorState.create({
    doc: file.content,
    extensions: [
      shared,
      language.of([]),
      keymap.of([
        // The window's own Ctrl+S would save a second time.
        { key: "Mod-s", run: () => (void useEditorStore.getState().save(path), true), stopPropagation: true },
        ...defaultKeymap,
        ...historyKeymap,
        ...searchKeymap,
        ...foldKeymap,
        indentWithTab,
      ]),
      EditorView.updateListener.of((u) => {
        if (u.docChanged) useEditorStore.getState().change(path, u.state.doc.toString());
      }),
    ],
  });
}

// Scrolls the line (clamped to the document) to the middle and puts the cursor at its start.
export function goToLine(view: EditorView, line: number): void {
  const n = Math.min(Math.max(1, Math.floor(line)), view.state.doc.lines);
  const pos = view.state.doc.line(n).from;
  view.dispatch({ selection: { anchor: pos }, effects: EditorView.scrollIntoView(pos, { y: "center" }) });
  view.focus();
}

export function CodeEditor({ files, active }: { files: OpenFile[]; active: OpenFile | null }) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const kept = useRef(new Map<string, Kept>());
  const shownPath = useRef<string | null>(null);
  const gotoRequest = useEditorStore((s) => s.gotoRequest);
  const handledGoto = useRef<number | null>(null);

  useEffect(() => {
    const v = new EditorView({ parent: host.current! });
    view.current = v;
    return () => {
      v.destroy();
      view.current = null;
    };
  }, []);

  // Files closed since the last render take their states with them.
  useEffect(() => {
    const open = new Set(files.map((f) => f.path));
    for (const path of kept.current.keys()) if (!open.has(path)) kept.current.delete(path);
  }, [files]);

  const activePath = active?.path ?? null;
  const activeRevision = active?.revision ?? null;
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const prev = shownPath.current;
    if (prev && kept.current.has(prev)) kept.current.get(prev)!.state = v.state;
    const file = active;
    if (!file) {
      shownPath.current = null;
      return;
    }
    let entry = kept.current.get(file.path);
    if (!entry || entry.revision !== file.revision) {
      const language = new Compartment();
      entry = { state: makeState(file, language), revision: file.revision, language };
      kept.current.set(file.path, entry);
      const mode = syntaxModeFor(file.path);
      if (mode) {
        const mine = entry;
        loadLanguage(mode)
          .then((ext) => {
            if (kept.current.get(file.path) !== mine) return;
            const effects = mine.language.reconfigure(ext);
            if (shownPath.current === file.path && view.current) view.current.dispatch({ effects });
            else mine.state = mine.state.update({ effects }).state;
          })
          .catch((err) => console.warn("highlighting unavailable", mode, err));
      }
    }
    if (prev !== file.path || v.state !== entry.state) {
      v.setState(entry.state);
      // The file just brought forward takes the keyboard, unless the editor is hidden.
      if (host.current?.offsetParent) v.focus();
    }
    shownPath.current = file.path;
  }, [activePath, activeRevision]);

  useEffect(() => {
    const v = view.current;
    if (!v || !gotoRequest || !activePath || handledGoto.current === gotoRequest.ts) return;
    handledGoto.current = gotoRequest.ts;
    if (gotoRequest.line <= 0) return;
    const frame = requestAnimationFrame(() => goToLine(v, gotoRequest.line));
    return () => cancelAnimationFrame(frame);
  }, [gotoRequest, activePath, activeRevision]);

  return <div className="vk-code-editor" ref={host} data-testid="code-editor" data-path={activePath ?? undefined} />;
}
