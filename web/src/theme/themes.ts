// The 17 theme families, each in a dark and a light variant, with their full colour sets.
// Colours beyond background, foreground and accent come from each family's own published
// palette; the chrome follows the same pattern in every family (side bars one step off the
// background, the state colours from the family's red, yellow, green and blue).

export type ThemeType = "dark" | "light";

export const COLOR_KEYS = [
  "background",
  "foreground",
  "border",
  "accent",
  "accentForeground",
  "sidebar",
  "sidebarForeground",
  "titleBar",
  "statusBar",
  "statusBarForeground",
  "fileExplorerBackground",
  "fileExplorerForeground",
  "fileExplorerHover",
  "fileExplorerSelected",
  "error",
  "warning",
  "success",
  "info",
  "terminalBackground",
  "terminalForeground",
  "terminalCursor",
  "terminalSelection",
  "terminalBlack",
  "terminalRed",
  "terminalGreen",
  "terminalYellow",
  "terminalBlue",
  "terminalMagenta",
  "terminalCyan",
  "terminalWhite",
  "terminalBrightBlack",
  "terminalBrightRed",
  "terminalBrightGreen",
  "terminalBrightYellow",
  "terminalBrightBlue",
  "terminalBrightMagenta",
  "terminalBrightCyan",
  "terminalBrightWhite",
] as const;

export type ColorKey = (typeof COLOR_KEYS)[number];
export type ThemeColors = Record<ColorKey, string>;

export interface Theme {
  name: string;
  type: ThemeType;
  colors: ThemeColors;
}

export interface ThemeFamily {
  family: string;
  dark: Theme;
  light: Theme;
}

interface Palette {
  bg: string;
  fg: string;
  accent: string;
  accentFg: string;
  sidebar: string;
  statusFg: string;
  border: string;
  hover: string;
  selected: string;
  cursor: string;
  selection: string;
  // black red green yellow blue magenta cyan white, then the eight bright ones
  ansi: string;
  // error warning success info; absent: red, yellow, green and blue of the palette
  state?: string;
}

const ANSI_KEYS: ColorKey[] = [
  "terminalBlack",
  "terminalRed",
  "terminalGreen",
  "terminalYellow",
  "terminalBlue",
  "terminalMagenta",
  "terminalCyan",
  "terminalWhite",
  "terminalBrightBlack",
  "terminalBrightRed",
  "terminalBrightGreen",
  "terminalBrightYellow",
  "terminalBrightBlue",
  "terminalBrightMagenta",
  "terminalBrightCyan",
  "terminalBrightWhite",
];

function variant(name: string, type: ThemeType, p: Palette): Theme {
  const ansi = p.ansi.trim().split(/\s+/);
  if (ansi.length !== 16) throw new Error(`${name}: 16 terminal colours expected`);
  const [error, warning, success, info] = p.state ? p.state.trim().split(/\s+/) : [ansi[1], ansi[3], ansi[2], ansi[4]];
  const colors = {
    background: p.bg,
    foreground: p.fg,
    border: p.border,
    accent: p.accent,
    accentForeground: p.accentFg,
    sidebar: p.sidebar,
    sidebarForeground: p.fg,
    titleBar: p.bg,
    statusBar: p.sidebar,
    statusBarForeground: p.statusFg,
    fileExplorerBackground: p.sidebar,
    fileExplorerForeground: p.fg,
    fileExplorerHover: p.hover,
    fileExplorerSelected: p.selected,
    error,
    warning,
    success,
    info,
    terminalBackground: p.bg,
    terminalForeground: p.fg,
    terminalCursor: p.cursor,
    terminalSelection: p.selection,
  } as Partial<ThemeColors>;
  ANSI_KEYS.forEach((k, i) => (colors[k] = ansi[i]));
  return { name, type, colors: colors as ThemeColors };
}

const fam = (family: string, dark: Theme, light: Theme): ThemeFamily => ({ family, dark, light });

const SOLARIZED_ANSI =
  "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5 #002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3";

export const THEME_FAMILIES: readonly ThemeFamily[] = [
  fam(
    "Catppuccin",
    variant("Catppuccin Mocha", "dark", {
      bg: "#1e1e2e", fg: "#cdd6f4", accent: "#89b4fa", accentFg: "#1e1e2e", sidebar: "#181825", statusFg: "#a6adc8",
      border: "#313244", hover: "#313244", selected: "#45475a", cursor: "#f5e0dc", selection: "#585b70",
      ansi: "#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de #585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8",
    }),
    variant("Catppuccin Latte", "light", {
      bg: "#eff1f5", fg: "#4c4f69", accent: "#1e66f5", accentFg: "#eff1f5", sidebar: "#e6e9ef", statusFg: "#6c6f85",
      border: "#ccd0da", hover: "#dce0e8", selected: "#ccd0da", cursor: "#dc8a78", selection: "#acb0be",
      ansi: "#5c5f77 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #acb0be #6c6f85 #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #bcc0cc",
    }),
  ),
  fam(
    "Dracula",
    variant("Dracula", "dark", {
      bg: "#282a36", fg: "#f8f8f2", accent: "#bd93f9", accentFg: "#282a36", sidebar: "#21222c", statusFg: "#6272a4",
      border: "#44475a", hover: "#343746", selected: "#44475a", cursor: "#f8f8f2", selection: "#44475a",
      ansi: "#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2 #6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff",
    }),
    variant("Dracula Light", "light", {
      bg: "#f8f8f2", fg: "#282a36", accent: "#bd93f9", accentFg: "#282a36", sidebar: "#edede4", statusFg: "#635d97",
      border: "#dcdccf", hover: "#e6e6da", selected: "#dcdccf", cursor: "#282a36", selection: "#cfcfde",
      ansi: "#282a36 #cb3a2a #14710a #846e15 #644ac9 #a3144d #036a96 #bcbcca #635d97 #d74c3d #198d0c #9e841a #7862d0 #bf185a #047fb4 #1f1f1f",
    }),
  ),
  fam(
    "Nord",
    variant("Nord", "dark", {
      bg: "#2e3440", fg: "#d8dee9", accent: "#88c0d0", accentFg: "#2e3440", sidebar: "#3b4252", statusFg: "#d8dee9",
      border: "#434c5e", hover: "#434c5e", selected: "#4c566a", cursor: "#d8dee9", selection: "#434c5e",
      ansi: "#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4",
    }),
    variant("Nord Light", "light", {
      bg: "#eceff4", fg: "#2e3440", accent: "#88c0d0", accentFg: "#2e3440", sidebar: "#e5e9f0", statusFg: "#4c566a",
      border: "#d8dee9", hover: "#dde2ea", selected: "#d8dee9", cursor: "#2e3440", selection: "#d8dee9",
      ansi: "#3b4252 #bf616a #a3be8c #d08770 #5e81ac #b48ead #88c0d0 #d8dee9 #4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #2e3440",
      state: "#bf616a #d08770 #a3be8c #5e81ac",
    }),
  ),
  fam(
    "Tokyo Night",
    variant("Tokyo Night", "dark", {
      bg: "#1a1b26", fg: "#a9b1d6", accent: "#7aa2f7", accentFg: "#1a1b26", sidebar: "#16161e", statusFg: "#565f89",
      border: "#292e42", hover: "#292e42", selected: "#33467c", cursor: "#c0caf5", selection: "#33467c",
      ansi: "#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6 #414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5",
    }),
    variant("Tokyo Night Light", "light", {
      bg: "#d5d6db", fg: "#343b58", accent: "#34548a", accentFg: "#ffffff", sidebar: "#cbccd1", statusFg: "#6c6e75",
      border: "#c1c2c7", hover: "#c4c5ca", selected: "#b6b8c0", cursor: "#343b58", selection: "#acb0bf",
      ansi: "#0f0f14 #8c4351 #485e30 #8f5e15 #34548a #5a4a78 #0f4b6e #828594 #9699a3 #8c4351 #485e30 #8f5e15 #34548a #5a4a78 #0f4b6e #343b58",
    }),
  ),
  fam(
    "One Dark",
    variant("One Dark", "dark", {
      bg: "#282c34", fg: "#abb2bf", accent: "#61afef", accentFg: "#282c34", sidebar: "#21252b", statusFg: "#9da5b4",
      border: "#181a1f", hover: "#2c313a", selected: "#3a3f4b", cursor: "#528bff", selection: "#3e4451",
      ansi: "#3f4451 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #abb2bf #5c6370 #be5046 #98c379 #d19a66 #61afef #c678dd #56b6c2 #ffffff",
    }),
    variant("One Light", "light", {
      bg: "#fafafa", fg: "#383a42", accent: "#4078f2", accentFg: "#ffffff", sidebar: "#eaeaeb", statusFg: "#696c77",
      border: "#dbdbdc", hover: "#e5e5e6", selected: "#dbdbdc", cursor: "#526fff", selection: "#e5e5e6",
      ansi: "#383a42 #e45649 #50a14f #c18401 #4078f2 #a626a4 #0184bc #a0a1a7 #4f525e #ca1243 #50a14f #986801 #4078f2 #a626a4 #0184bc #202227",
    }),
  ),
  fam(
    "Gruvbox",
    variant("Gruvbox Dark", "dark", {
      bg: "#282828", fg: "#ebdbb2", accent: "#fabd2f", accentFg: "#282828", sidebar: "#1d2021", statusFg: "#a89984",
      border: "#3c3836", hover: "#3c3836", selected: "#504945", cursor: "#ebdbb2", selection: "#504945",
      ansi: "#282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984 #928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2",
      state: "#fb4934 #fabd2f #b8bb26 #83a598",
    }),
    variant("Gruvbox Light", "light", {
      bg: "#fbf1c7", fg: "#3c3836", accent: "#b57614", accentFg: "#fbf1c7", sidebar: "#f2e5bc", statusFg: "#7c6f64",
      border: "#d5c4a1", hover: "#ebdbb2", selected: "#d5c4a1", cursor: "#3c3836", selection: "#ebdbb2",
      ansi: "#fbf1c7 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #7c6f64 #928374 #9d0006 #79740e #b57614 #076678 #8f3f71 #427b58 #3c3836",
      state: "#9d0006 #b57614 #79740e #076678",
    }),
  ),
  fam(
    "Monokai",
    variant("Monokai", "dark", {
      bg: "#272822", fg: "#f8f8f2", accent: "#66d9ef", accentFg: "#272822", sidebar: "#1e1f1c", statusFg: "#a59f85",
      border: "#3e3d32", hover: "#3e3d32", selected: "#49483e", cursor: "#f8f8f0", selection: "#49483e",
      ansi: "#272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2 #75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5",
    }),
    variant("Monokai Light", "light", {
      bg: "#f5f4f0", fg: "#49483e", accent: "#66d9ef", accentFg: "#272822", sidebar: "#ecebe6", statusFg: "#75715e",
      border: "#dcdad0", hover: "#e6e4dc", selected: "#dcdad0", cursor: "#49483e", selection: "#e0ded3",
      ansi: "#49483e #f92672 #86b21a #c4a000 #3fa7c4 #ae81ff #38a3b3 #a59f85 #75715e #f92672 #a6e22e #e6db74 #66d9ef #ae81ff #a1efe4 #272822",
    }),
  ),
  fam(
    "Solarized",
    variant("Solarized Dark", "dark", {
      bg: "#002b36", fg: "#839496", accent: "#268bd2", accentFg: "#fdf6e3", sidebar: "#00212b", statusFg: "#586e75",
      border: "#073642", hover: "#073642", selected: "#0a4050", cursor: "#839496", selection: "#073642",
      ansi: SOLARIZED_ANSI,
    }),
    variant("Solarized Light", "light", {
      bg: "#fdf6e3", fg: "#657b83", accent: "#268bd2", accentFg: "#fdf6e3", sidebar: "#eee8d5", statusFg: "#93a1a1",
      border: "#ddd6c1", hover: "#eee8d5", selected: "#e4ddc8", cursor: "#586e75", selection: "#eee8d5",
      ansi: SOLARIZED_ANSI,
    }),
  ),
  fam(
    "Ayu",
    variant("Ayu Dark", "dark", {
      bg: "#0f1419", fg: "#e6e1cf", accent: "#71baff", accentFg: "#0f1419", sidebar: "#0d1016", statusFg: "#5c6773",
      border: "#253340", hover: "#151a1e", selected: "#253340", cursor: "#f29718", selection: "#253340",
      ansi: "#01060e #ea6c73 #91b362 #f9af4f #53bdfa #fae994 #90e1c6 #c7c7c7 #686868 #f07178 #c2d94c #ffb454 #59c2ff #ffee99 #95e6cb #ffffff",
      state: "#ff3333 #ffb454 #91b362 #59c2ff",
    }),
    variant("Ayu Light", "light", {
      bg: "#fafafa", fg: "#5c6773", accent: "#71baff", accentFg: "#0f1419", sidebar: "#f3f3f3", statusFg: "#abb0b6",
      border: "#e7e8e9", hover: "#eef0f1", selected: "#e1e4e6", cursor: "#ff6a00", selection: "#d1e4f4",
      ansi: "#000000 #ea6c6d #86b300 #eca944 #3199e1 #9e75c7 #46ba94 #bababa #686868 #f07171 #86b300 #f2ae49 #399ee6 #a37acc #4cbf99 #d1d1d1",
    }),
  ),
  fam(
    "Everforest",
    variant("Everforest Dark", "dark", {
      bg: "#2d353b", fg: "#d3c6aa", accent: "#7fbbb3", accentFg: "#2d353b", sidebar: "#232a2e", statusFg: "#859289",
      border: "#475258", hover: "#343f44", selected: "#3d484d", cursor: "#d3c6aa", selection: "#543a48",
      ansi: "#343f44 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #9da9a0 #859289 #e67e80 #a7c080 #dbbc7f #7fbbb3 #d699b6 #83c092 #d3c6aa",
    }),
    variant("Everforest Light", "light", {
      bg: "#f2efdf", fg: "#5c6a72", accent: "#7fbbb3", accentFg: "#2d353b", sidebar: "#e9e5d2", statusFg: "#829181",
      border: "#d8d3ba", hover: "#e6e2cc", selected: "#dcd7bf", cursor: "#5c6a72", selection: "#eaedc8",
      ansi: "#5c6a72 #f85552 #8da101 #dfa000 #3a94c5 #df69ba #35a77c #e0dcc7 #829181 #f85552 #8da101 #dfa000 #3a94c5 #df69ba #35a77c #5c6a72",
    }),
  ),
  fam(
    "Rose Pine",
    variant("Rose Pine", "dark", {
      bg: "#191724", fg: "#e0def4", accent: "#c4a7e7", accentFg: "#191724", sidebar: "#1f1d2e", statusFg: "#908caa",
      border: "#26233a", hover: "#21202e", selected: "#403d52", cursor: "#e0def4", selection: "#403d52",
      ansi: "#26233a #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4 #6e6a86 #eb6f92 #31748f #f6c177 #9ccfd8 #c4a7e7 #ebbcba #e0def4",
      state: "#eb6f92 #f6c177 #9ccfd8 #31748f",
    }),
    variant("Rose Pine Dawn", "light", {
      bg: "#faf4ed", fg: "#575279", accent: "#907aa9", accentFg: "#faf4ed", sidebar: "#fffaf3", statusFg: "#797593",
      border: "#dfdad9", hover: "#f4ede8", selected: "#dfdad9", cursor: "#575279", selection: "#dfdad9",
      ansi: "#f2e9e1 #b4637a #286983 #ea9d34 #56949f #907aa9 #d7827e #575279 #9893a5 #b4637a #286983 #ea9d34 #56949f #907aa9 #d7827e #575279",
      state: "#b4637a #ea9d34 #56949f #286983",
    }),
  ),
  fam(
    "Dark+",
    variant("Dark+", "dark", {
      bg: "#1e1e1e", fg: "#cccccc", accent: "#007acc", accentFg: "#ffffff", sidebar: "#252526", statusFg: "#858585",
      border: "#3c3c3c", hover: "#2a2d2e", selected: "#37373d", cursor: "#aeafad", selection: "#264f78",
      ansi: "#000000 #cd3131 #0dbc79 #e5e510 #2472c8 #bc3fbc #11a8cd #e5e5e5 #666666 #f14c4c #23d18b #f5f543 #3b8eea #d670d6 #29b8db #e5e5e5",
      state: "#f48771 #cca700 #89d185 #3794ff",
    }),
    variant("Light+", "light", {
      bg: "#ffffff", fg: "#3b3b3b", accent: "#007acc", accentFg: "#ffffff", sidebar: "#f3f3f3", statusFg: "#6f6f6f",
      border: "#e5e5e5", hover: "#e8e8e8", selected: "#e4e6f1", cursor: "#000000", selection: "#add6ff",
      ansi: "#000000 #cd3131 #00bc00 #949800 #0451a5 #bc05bc #0598bc #555555 #666666 #cd3131 #14ce14 #b5ba00 #0451a5 #bc05bc #0598bc #a5a5a5",
      state: "#e51400 #bf8803 #388a34 #1a85ff",
    }),
  ),
  fam(
    "GitHub",
    variant("GitHub Dark", "dark", {
      bg: "#0d1117", fg: "#c9d1d9", accent: "#58a6ff", accentFg: "#0d1117", sidebar: "#161b22", statusFg: "#8b949e",
      border: "#30363d", hover: "#1f242c", selected: "#21262d", cursor: "#c9d1d9", selection: "#264f78",
      ansi: "#484f58 #ff7b72 #3fb950 #d29922 #58a6ff #bc8cff #39c5cf #b1bac4 #6e7681 #ffa198 #56d364 #e3b341 #79c0ff #d2a8ff #56d4dd #f0f6fc",
      state: "#f85149 #d29922 #3fb950 #58a6ff",
    }),
    variant("GitHub Light", "light", {
      bg: "#ffffff", fg: "#24292f", accent: "#0969da", accentFg: "#ffffff", sidebar: "#f6f8fa", statusFg: "#57606a",
      border: "#d0d7de", hover: "#f3f4f6", selected: "#eaeef2", cursor: "#24292f", selection: "#b6e3ff",
      ansi: "#24292f #cf222e #116329 #4d2d00 #0969da #8250df #1b7c83 #6e7781 #57606a #a40e26 #1a7f37 #633c01 #218bff #a475f9 #3192aa #8c959f",
      state: "#cf222e #9a6700 #1a7f37 #0969da",
    }),
  ),
  fam(
    "Pitch Black",
    variant("Pitch Black", "dark", {
      bg: "#000000", fg: "#e0e0e0", accent: "#61afef", accentFg: "#000000", sidebar: "#0a0a0a", statusFg: "#808080",
      border: "#1a1a1a", hover: "#141414", selected: "#1a1a1a", cursor: "#ffffff", selection: "#1a1a1a",
      ansi: "#1a1a1a #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #e0e0e0 #404040 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #ffffff",
    }),
    variant("Pure White", "light", {
      bg: "#ffffff", fg: "#333333", accent: "#61afef", accentFg: "#ffffff", sidebar: "#f8f8f8", statusFg: "#999999",
      border: "#e0e0e0", hover: "#eeeeee", selected: "#e0e0e0", cursor: "#333333", selection: "#e8e8e8",
      ansi: "#333333 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #333333 #666666 #e06c75 #98c379 #e5c07b #61afef #c678dd #56b6c2 #000000",
    }),
  ),
  fam(
    "SynthWave 84",
    variant("SynthWave 84", "dark", {
      bg: "#262335", fg: "#f9f9f9", accent: "#ff7edb", accentFg: "#262335", sidebar: "#241b2f", statusFg: "#848bbd",
      border: "#34294f", hover: "#2a2139", selected: "#463465", cursor: "#f97e72", selection: "#463465",
      ansi: "#2a2139 #fe4450 #72f1b8 #fede5d #2ee2fa #ff7edb #03edf9 #f9f9f9 #614d85 #fe4450 #72f1b8 #fede5d #36f9f6 #ff7edb #36f9f6 #ffffff",
    }),
    variant("SynthWave 84 Light", "light", {
      bg: "#f4f2f9", fg: "#3b3355", accent: "#d9488f", accentFg: "#ffffff", sidebar: "#ebe7f4", statusFg: "#6b6485",
      border: "#d9d3ea", hover: "#e4dff0", selected: "#d9d3ea", cursor: "#d9488f", selection: "#e0d4ee",
      ansi: "#3b3355 #d7263d #159f74 #b88a00 #1b8fb3 #d9488f #0f9cae #a8a3b8 #6b6485 #fe4450 #1cb58a #d4a017 #2ee2fa #ff7edb #19b5c8 #1e1a2b",
    }),
  ),
  fam(
    "Material",
    variant("Material", "dark", {
      bg: "#263238", fg: "#eeffff", accent: "#82aaff", accentFg: "#263238", sidebar: "#1e282d", statusFg: "#546e7a",
      border: "#2a373e", hover: "#2e3c43", selected: "#314549", cursor: "#ffcc00", selection: "#546e7a",
      ansi: "#546e7a #f07178 #c3e88d #ffcb6b #82aaff #c792ea #89ddff #eeffff #65737e #ff5370 #c3e88d #ffcb6b #82aaff #c792ea #89ddff #ffffff",
    }),
    variant("Material Light", "light", {
      bg: "#fafafa", fg: "#37474f", accent: "#1e88e5", accentFg: "#ffffff", sidebar: "#f0f0f0", statusFg: "#90a4ae",
      border: "#e7eaec", hover: "#e7e7e8", selected: "#e0e0e0", cursor: "#272727", selection: "#cceae7",
      ansi: "#546e7a #e53935 #91b859 #f6a434 #6182b8 #7c4dff #39adb5 #aabfc9 #90a4ae #e53935 #91b859 #f6a434 #6182b8 #7c4dff #39adb5 #37474f",
    }),
  ),
  fam(
    "Ayu Mirage",
    variant("Ayu Mirage", "dark", {
      bg: "#1f2430", fg: "#cbccc6", accent: "#36a3d9", accentFg: "#1f2430", sidebar: "#191e2a", statusFg: "#707a8c",
      border: "#101521", hover: "#272d38", selected: "#34455a", cursor: "#ffcc66", selection: "#34455a",
      ansi: "#191e2a #ed8274 #a6cc70 #fad07b #6dcbfa #cfbafa #90e1c6 #c7c7c7 #686868 #f28779 #bae67e #ffd580 #73d0ff #d4bfff #95e6cb #ffffff",
      state: "#ff3333 #ffd580 #a6cc70 #73d0ff",
    }),
    variant("Ayu Mirage Light", "light", {
      bg: "#fafafa", fg: "#5c6773", accent: "#36a3d9", accentFg: "#ffffff", sidebar: "#f3f3f3", statusFg: "#abb0b6",
      border: "#e7e8e9", hover: "#eef0f1", selected: "#e1e4e6", cursor: "#ff6a00", selection: "#d1e4f4",
      ansi: "#000000 #ea6c6d #86b300 #eca944 #3199e1 #9e75c7 #46ba94 #bababa #686868 #f07171 #86b300 #f2ae49 #399ee6 #a37acc #4cbf99 #d1d1d1",
    }),
  ),
];

export const DEFAULT_FAMILY = "Pitch Black";

// Names that were stored for a family under an earlier label.
const ALIASES: Readonly<Record<string, string>> = {
  "GitHub Dark": "GitHub",
};

export function findFamily(name: string): ThemeFamily | undefined {
  const family = ALIASES[name] ?? name;
  return THEME_FAMILIES.find((f) => f.family === family);
}

// An unknown family gives the default family's variant of the same type.
export function lookupTheme(family: string, type: ThemeType): Theme {
  const found = findFamily(family) ?? findFamily(DEFAULT_FAMILY)!;
  return type === "light" ? found.light : found.dark;
}

// The family a theme belongs to, for showing the current choice.
export function familyOf(theme: Theme): string {
  return THEME_FAMILIES.find((f) => f.dark === theme || f.light === theme)?.family ?? DEFAULT_FAMILY;
}
