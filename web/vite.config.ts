import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

// Two pages: the main window's index.html and the splash window's page.
// The build is embedded into the native binary, so no source maps and no
// module-preload polyfill (it would be an inline script the policy refuses).
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        splashscreen: resolve(import.meta.dirname, "splashscreen.html"),
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/testing/setup.ts"],
    // Component styles are CSS modules: tests see the real scoped class names.
    css: { include: [/\.module\.css$/] },
    // The wizard's flows type whole addresses through user-event: about a
    // second each when idle, several under `make test`'s parallel suites on a
    // small machine. The default 5 s limit failed them there for no fault.
    testTimeout: 20_000,
  },
});
