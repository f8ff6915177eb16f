// What the editor does with a file, judged by its name alone: the core reads text only, so
// images are shown from their bytes and archives or media are not read at all.

export type FileKind = "image" | "binary" | "text";

const IMAGE = new Set(["png", "jpg", "jpeg", "gif", "svg", "webp", "bmp", "ico", "avif"]);
const BINARY = new Set(
  (
    "zip gz tar bz2 xz 7z rar pdf doc docx xls xlsx ppt pptx exe dll so dylib o a lib class jar war ear wasm " +
    "woff woff2 ttf eot otf mp3 wav ogg flac aac wma mp4 avi mkv mov wmv flv webm"
  ).split(" "),
);

export function baseName(path: string): string {
  const parts = path.split(/[\\/]+/).filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileKind(path: string): FileKind {
  const ext = extensionOf(baseName(path));
  if (IMAGE.has(ext)) return "image";
  if (BINARY.has(ext)) return "binary";
  return "text";
}

export type SyntaxMode =
  | "javascript"
  | "typescript"
  | "html"
  | "css"
  | "json"
  | "xml"
  | "python"
  | "ruby"
  | "php"
  | "perl"
  | "lua"
  | "shell"
  | "powershell"
  | "r"
  | "clojure"
  | "erlang"
  | "haskell"
  | "sql"
  | "rust"
  | "go"
  | "java"
  | "csharp"
  | "c"
  | "cpp"
  | "kotlin"
  | "scala"
  | "dart"
  | "swift"
  | "objectivec"
  | "groovy"
  | "yaml"
  | "toml"
  | "properties"
  | "cmake"
  | "nginx"
  | "dockerfile"
  | "markdown";

const BY_EXTENSION: Record<string, SyntaxMode> = {};
const rows: [string, SyntaxMode][] = [
  ["js jsx mjs cjs", "javascript"],
  ["ts tsx mts cts", "typescript"],
  ["html htm vue svelte astro", "html"],
  ["css scss less", "css"],
  ["json jsonc json5", "json"],
  ["xml svg config csproj sln plist props targets", "xml"],
  ["py pyw pyi", "python"],
  ["rb rbw", "ruby"],
  ["php phtml", "php"],
  ["pl pm", "perl"],
  ["lua", "lua"],
  ["sh bash zsh fish", "shell"],
  ["ps1 psm1 psd1", "powershell"],
  ["r rmd", "r"],
  ["clj cljs cljc edn", "clojure"],
  ["erl hrl", "erlang"],
  ["hs", "haskell"],
  ["sql", "sql"],
  ["rs", "rust"],
  ["go", "go"],
  ["java", "java"],
  ["cs csx", "csharp"],
  ["c h", "c"],
  ["cpp cc cxx hpp hh hxx ino", "cpp"],
  ["kt kts", "kotlin"],
  ["scala sc", "scala"],
  ["dart", "dart"],
  ["swift", "swift"],
  ["m", "objectivec"],
  ["groovy gradle jenkinsfile", "groovy"],
  ["yaml yml", "yaml"],
  ["toml", "toml"],
  ["ini cfg conf env properties", "properties"],
  ["cmake", "cmake"],
  ["conf2", "nginx"],
  ["dockerfile", "dockerfile"],
  ["md mdx", "markdown"],
];
for (const [exts, mode] of rows) for (const ext of exts.split(" ")) BY_EXTENSION[ext] = mode;

// The extension wins; names without a known one are recognised as a whole.
export function syntaxModeFor(path: string): SyntaxMode | null {
  const name = baseName(path).toLowerCase();
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1) : "";
  if (ext && BY_EXTENSION[ext]) return BY_EXTENSION[ext];
  if (name === "dockerfile") return "dockerfile";
  if (name === "makefile" || ext === "mk") return "cmake";
  if (name === "nginx.conf" || name.endsWith(".conf")) return "nginx";
  if (name === "cmakelists.txt") return "cmake";
  if (name.startsWith(".gitignore") || name === ".env" || name.startsWith(".env.")) return "properties";
  return null;
}

// djb2 over UTF-16 code units, 32-bit unsigned, in base 36: a short stable name for a remote path.
export function pathHash(text: string): string {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) >>> 0;
  return h.toString(36);
}

export function remoteCopyName(connectionId: number, remotePath: string): string {
  return `${connectionId}-${pathHash(remotePath)}-${baseName(remotePath)}`;
}
