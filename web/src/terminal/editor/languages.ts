// The highlighting of each syntax mode. Each language is its own import, fetched when a file of
// that kind is first shown, so the editor chunk does not carry all of them.
import type { Extension } from "@codemirror/state";
import { StreamLanguage, type StreamParser } from "@codemirror/language";
import type { SyntaxMode } from "./fileKinds";

const legacy = <T>(p: Promise<T>, pick: (m: T) => StreamParser<unknown>) =>
  p.then((m) => StreamLanguage.define(pick(m)));

const LOADERS: Record<SyntaxMode, () => Promise<Extension>> = {
  javascript: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true })),
  typescript: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true, typescript: true })),
  html: () => import("@codemirror/lang-html").then((m) => m.html()),
  css: () => import("@codemirror/lang-css").then((m) => m.css()),
  json: () => import("@codemirror/lang-json").then((m) => m.json()),
  xml: () => import("@codemirror/lang-xml").then((m) => m.xml()),
  python: () => import("@codemirror/lang-python").then((m) => m.python()),
  php: () => import("@codemirror/lang-php").then((m) => m.php()),
  sql: () => import("@codemirror/lang-sql").then((m) => m.sql()),
  rust: () => import("@codemirror/lang-rust").then((m) => m.rust()),
  go: () => import("@codemirror/lang-go").then((m) => m.go()),
  java: () => import("@codemirror/lang-java").then((m) => m.java()),
  cpp: () => import("@codemirror/lang-cpp").then((m) => m.cpp()),
  yaml: () => import("@codemirror/lang-yaml").then((m) => m.yaml()),
  markdown: () =>
    Promise.all([import("@codemirror/lang-markdown"), import("@codemirror/lang-html")]).then(([md, html]) =>
      md.markdown({ completeHTMLTags: true, htmlTagLanguage: html.html(), pasteURLAsLink: true }),
    ),
  ruby: () => legacy(import("@codemirror/legacy-modes/mode/ruby"), (m) => m.ruby),
  perl: () => legacy(import("@codemirror/legacy-modes/mode/perl"), (m) => m.perl),
  lua: () => legacy(import("@codemirror/legacy-modes/mode/lua"), (m) => m.lua),
  shell: () => legacy(import("@codemirror/legacy-modes/mode/shell"), (m) => m.shell),
  powershell: () => legacy(import("@codemirror/legacy-modes/mode/powershell"), (m) => m.powerShell),
  r: () => legacy(import("@codemirror/legacy-modes/mode/r"), (m) => m.r),
  clojure: () => legacy(import("@codemirror/legacy-modes/mode/clojure"), (m) => m.clojure),
  erlang: () => legacy(import("@codemirror/legacy-modes/mode/erlang"), (m) => m.erlang),
  haskell: () => legacy(import("@codemirror/legacy-modes/mode/haskell"), (m) => m.haskell),
  csharp: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.csharp),
  c: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.c),
  kotlin: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.kotlin),
  scala: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.scala),
  dart: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.dart),
  objectivec: () => legacy(import("@codemirror/legacy-modes/mode/clike"), (m) => m.objectiveC),
  swift: () => legacy(import("@codemirror/legacy-modes/mode/swift"), (m) => m.swift),
  groovy: () => legacy(import("@codemirror/legacy-modes/mode/groovy"), (m) => m.groovy),
  toml: () => legacy(import("@codemirror/legacy-modes/mode/toml"), (m) => m.toml),
  properties: () => legacy(import("@codemirror/legacy-modes/mode/properties"), (m) => m.properties),
  cmake: () => legacy(import("@codemirror/legacy-modes/mode/cmake"), (m) => m.cmake),
  nginx: () => legacy(import("@codemirror/legacy-modes/mode/nginx"), (m) => m.nginx),
  dockerfile: () => legacy(import("@codemirror/legacy-modes/mode/dockerfile"), (m) => m.dockerFile),
};

export function loadLanguage(mode: SyntaxMode): Promise<Extension> {
  return LOADERS[mode]();
}
