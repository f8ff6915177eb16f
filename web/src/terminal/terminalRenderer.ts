// How a terminal widget draws. The widget's own DOM renderer lays out every row as elements and
// the page styles, lays out and paints them again each frame a flood scrolls, which costs the
// page several times what parsing the output does; WebGL draws the same rows from a glyph atlas
// at a fraction of that. So a widget draws with WebGL where the page gets a context, and with its
// DOM renderer where the context is refused or lost (a page holds only so many live contexts;
// the oldest goes first). A widget that lost its context stays on the DOM renderer: asking again
// would take a context from another pane.
//
// Where the context is drawn in software (SwiftShader, Mesa's llvmpipe: no GPU, a virtual
// display), WebGL is the dearer of the two: a 10 MB flood took 6.4 s against the DOM renderer's
// 2.3 s in headless Chromium. There the widget keeps its DOM renderer.
import type { IDisposable, ITerminalAddon } from "@xterm/xterm";

export interface GlRenderer extends ITerminalAddon {
  readonly onContextLoss: (listener: () => void) => IDisposable;
}

export interface AddonHost {
  loadAddon(addon: ITerminalAddon): void;
}

// Renderer names of WebGL implementations that draw on the CPU.
const SOFTWARE_GL = /swiftshader|llvmpipe|softpipe|software|microsoft basic render/i;

export function drawnInSoftware(rendererName: string): boolean {
  return SOFTWARE_GL.test(rendererName);
}

// The page's WebGL renderer name, "" when the page gets no WebGL 2 context at all; asked once
// on a canvas of its own, whose context is let go at once.
let pageGl: string | null = null;
export function pageGlRenderer(): string {
  if (pageGl !== null) return pageGl;
  pageGl = "";
  try {
    const gl = document.createElement("canvas").getContext("webgl2");
    if (gl) {
      const info = gl.getExtension("WEBGL_debug_renderer_info");
      pageGl = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? "") || "webgl2";
      gl.getExtension("WEBGL_lose_context")?.loseContext();
    }
  } catch {
    pageGl = "";
  }
  return pageGl;
}

// Whether a widget of this page should ask for WebGL.
export function webglWorthIt(rendererName: string): boolean {
  return rendererName !== "" && !drawnInSoftware(rendererName);
}

export type Drawing = "webgl" | "dom";

export interface RendererChoice {
  readonly drawing: () => Drawing;
  dispose(): void;
}

// Loads the WebGL renderer made by `make` into an opened widget; answers what it draws with.
export function drawWithWebgl(term: AddonHost, make: () => GlRenderer): RendererChoice {
  let addon: GlRenderer | null = null;
  let loss: IDisposable | null = null;
  const drop = () => {
    loss?.dispose();
    loss = null;
    const gone = addon;
    addon = null;
    // Disposing the addon gives the widget back its DOM renderer.
    try {
      gone?.dispose();
    } catch {
      // a renderer that failed half-way has nothing more to give back
    }
  };
  try {
    addon = make();
    loss = addon.onContextLoss(drop);
    term.loadAddon(addon);
  } catch {
    drop();
  }
  return {
    drawing: () => (addon ? "webgl" : "dom"),
    dispose: drop,
  };
}
