import { describe, expect, it } from "vitest";
import { drawWithWebgl, webglWorthIt, type GlRenderer } from "./terminalRenderer";

interface Fake extends GlRenderer {
  disposed: number;
  lose(): void;
}

function fakeRenderer(opts: { activateThrows?: boolean } = {}): Fake {
  const listeners = new Set<() => void>();
  const fake: Fake = {
    disposed: 0,
    activate() {
      if (opts.activateThrows) throw new Error("WebGL2 not supported");
    },
    dispose() {
      fake.disposed++;
    },
    onContextLoss(listener) {
      listeners.add(listener);
      return { dispose: () => listeners.delete(listener) };
    },
    lose() {
      for (const l of [...listeners]) l();
    },
  };
  return fake;
}

// The widget's loadAddon activates the addon, as xterm.js does.
const widget = () => ({ loadAddon: (a: { activate(t: unknown): void }) => a.activate(null) });

describe("drawWithWebgl", () => {
  it.each([
    { name: "a context is given", activateThrows: false, makeThrows: false, drawing: "webgl", disposed: 0 },
    { name: "the context is refused", activateThrows: true, makeThrows: false, drawing: "dom", disposed: 1 },
    { name: "the renderer cannot be made", activateThrows: false, makeThrows: true, drawing: "dom", disposed: 0 },
  ])("draws with $drawing when $name", ({ activateThrows, makeThrows, drawing, disposed }) => {
    const fake = fakeRenderer({ activateThrows });
    const choice = drawWithWebgl(widget(), () => {
      if (makeThrows) throw new Error("no canvas");
      return fake;
    });
    expect(choice.drawing()).toBe(drawing);
    expect(fake.disposed).toBe(disposed);
  });

  it("goes back to the DOM renderer once the context is lost, and lets the renderer go once", () => {
    const fake = fakeRenderer();
    const choice = drawWithWebgl(widget(), () => fake);
    fake.lose();
    expect(choice.drawing()).toBe("dom");
    expect(fake.disposed).toBe(1);
    // A second loss event or the widget's end disposes nothing more.
    fake.lose();
    choice.dispose();
    expect(fake.disposed).toBe(1);
  });

  it("lets the renderer go when the widget goes", () => {
    const fake = fakeRenderer();
    const choice = drawWithWebgl(widget(), () => fake);
    choice.dispose();
    expect(fake.disposed).toBe(1);
    expect(choice.drawing()).toBe("dom");
  });
});

describe("webglWorthIt", () => {
  it.each([
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", false],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", false],
    ["softpipe", false],
    ["Google SwiftShader", false],
    ["", false],
    ["ANGLE (Intel, Mesa Intel(R) UHD Graphics 620 (KBL GT2), OpenGL 4.6)", true],
    ["AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", true],
    ["NVIDIA GeForce RTX 3060/PCIe/SSE2", true],
    ["webgl2", true],
  ])("%s: %s", (name, worth) => {
    expect(webglWorthIt(name)).toBe(worth);
  });
});
