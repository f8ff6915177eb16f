// The glyph and colour of a file or folder row, chosen by name.

export interface FileIcon {
  glyph: string;
  color: string;
}

const GREY = "#6b7280";

const COLORS: Record<string, string> = {
  folder: "#89b4fa",
  "folder-open": "#89b4fa",
  ".js": "#f0db4f",
  ".jsx": "#61dafb",
  ".ts": "#3178c6",
  ".tsx": "#3178c6",
  ".html": "#e44d26",
  ".css": "#264de4",
  ".scss": "#cc6699",
  ".vue": "#42b883",
  ".svelte": "#ff3e00",
  ".astro": "#ff5d01",
  ".json": "#f5a623",
  ".yaml": "#6c5ce7",
  ".xml": "#005fad",
  ".csv": "#217346",
  ".sql": "#e38d13",
  ".toml": "#9c27b0",
  ".py": "#3776ab",
  ".rb": "#cc342d",
  gemfile: "#cc342d",
  ".php": "#777bb4",
  ".java": "#ed8b00",
  ".go": "#00add8",
  ".rs": "#dea584",
  ".c": "#00599c",
  ".cpp": "#00599c",
  ".cs": "#9b4f96",
  ".swift": "#f05138",
  ".sh": "#4eaa25",
  ".bash": "#4eaa25",
  ".zsh": "#4eaa25",
  ".fish": "#7cb342",
  ".dockerfile": "#2496ed",
  dockerfile: "#2496ed",
  ".md": "#083fa1",
  readme: "#083fa1",
  ".txt": GREY,
  license: GREY,
  makefile: GREY,
  ".pdf": "#ec1c24",
  ".png": "#e91e63",
  ".jpg": "#e91e63",
  ".svg": "#ffb300",
  ".env": "#ffc107",
  ".gitignore": "#f05032",
  ".editorconfig": "#90a4ae",
  ".test.ts": "#00bcd4",
  ".spec.ts": "#00bcd4",
  "package.json": "#cb3837",
};

// A folder's row has its chevron beside the icon already: the icon is a shape of its own.
const GLYPHS: Record<string, string> = {
  folder: "■",
  "folder-open": "□",
  ".png": "▣",
  ".jpg": "▣",
  ".svg": "▣",
  ".pdf": "▤",
  ".md": "¶",
  readme: "¶",
  ".json": "{}",
  ".env": "⚙",
  ".gitignore": "⎇",
  ".editorconfig": "⚙",
  "package.json": "⬢",
};

const NAMED = ["dockerfile", "makefile", "readme", "license", "gemfile"];

// The key of the table a name takes, or null for the grey default.
export function iconKey(name: string, isDir: boolean, open = false): string | null {
  if (isDir) return open ? "folder-open" : "folder";
  const lower = name.toLowerCase();
  const keys = Object.keys(COLORS);
  const exact = keys.find((k) => k !== "folder" && k !== "folder-open" && (lower === k || lower.endsWith(`/${k}`)));
  if (exact) return exact;
  if (NAMED.includes(lower)) return lower;
  if (lower.startsWith(".git")) return ".gitignore";
  if (lower.startsWith(".")) return ".env";
  // The longest key the name ends with, so that "x.test.ts" is a test before it is TypeScript.
  if (lower.includes(".test") || lower.includes(".spec")) {
    const ending = keys.filter((k) => k.startsWith(".") && lower.endsWith(k)).sort((a, b) => b.length - a.length)[0];
    if (ending) return ending;
  }
  const dot = lower.lastIndexOf(".");
  if (dot >= 0 && COLORS[lower.slice(dot)]) return lower.slice(dot);
  return null;
}

export function fileIcon(name: string, isDir: boolean, open = false): FileIcon {
  const key = iconKey(name, isDir, open);
  if (key === null) return { glyph: "•", color: GREY };
  return { glyph: GLYPHS[key] ?? "•", color: COLORS[key] };
}
