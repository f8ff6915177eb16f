import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The core embeds dist/ as it is: one entry page, one main script, one lazily loaded editor
// script, one style sheet and the icons of public/ at the root.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Icons are fetched by absolute path; nothing may be inlined into the script as data.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // A bound for a test that hangs, not a measure: on a busy machine a render in jsdom takes
    // several seconds, and the default of 5 s failed tests that were only slow.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
