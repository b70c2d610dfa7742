import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";
import { readFileSync } from "node:fs";
import { runnerImport, type Plugin } from "vite";

const root = import.meta.dirname;

// The BUZZ sound sits beside the pages and is served from the pages' own origin under its own name.
function buzzSound(): Plugin {
  return {
    name: "vorn-buzz-sound",
    generateBundle() {
      this.emitFile({
        type: "asset",
        fileName: "messenger-buzz-2.mp3",
        source: readFileSync(resolve(root, "messenger-buzz-2.mp3")),
      });
    },
  };
}

// A page's HTML names the module that draws its first frame (`<!--first-frame:src/…-->` inside its root
// element); the markup it answers goes in its place, so the style sheet draws the window before any
// script of the page has run.
function firstFrames(): Plugin {
  const marker = /<!--first-frame:([\w/.-]+)-->/;
  return {
    name: "vorn-first-frames",
    async transformIndexHtml(html) {
      const found = marker.exec(html);
      if (!found) return html;
      const { module } = await runnerImport<{ firstFrameMarkup: () => string }>(resolve(root, found[1] ?? ""), {
        configFile: false,
        root,
        logLevel: "warn",
        // The markup is all that is wanted: the style sheets the components import are built with the pages.
        plugins: [
          {
            name: "vorn-first-frame-no-styles",
            enforce: "pre",
            resolveId: (id) => (id.endsWith(".css") ? "\0no-styles" : undefined),
            load: (id) => (id === "\0no-styles" ? "export {};" : undefined),
          },
        ],
      });
      return html.replace(found[0], module.firstFrameMarkup());
    },
  };
}

// The style sheet is the one thing the first frame waits for: it is asked for first, ahead of the
// page's modules, which the web view asks the shell for one after another.
function styleSheetFirst(): Plugin {
  return {
    name: "vorn-style-sheet-first",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const sheet = /\s*<link rel="stylesheet"[^>]*>/.exec(html);
        const firstScript = html.search(/\s*<(script|link rel="modulepreload")\b/);
        if (!sheet || firstScript < 0 || sheet.index < firstScript) return html;
        const without = html.slice(0, sheet.index) + html.slice(sheet.index + sheet[0].length);
        return without.slice(0, firstScript) + sheet[0] + without.slice(firstScript);
      },
    },
  };
}

export default defineConfig({
  root,
  base: "./",
  plugins: [react(), buzzSound(), firstFrames(), styleSheetFirst()],
  publicDir: false,
  build: {
    outDir: resolve(root, "../dist"),
    emptyOutDir: true,
    target: "chrome102",
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        main: resolve(root, "index.html"),
        chat: resolve(root, "chat.html"),
        call: resolve(root, "call.html"),
        dialog: resolve(root, "dialog.html"),
      },
      output: {
        assetFileNames: "assets/motion-[hash][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
    // A guard against a test that hangs, not a bound on its speed: on a busy machine a page test that
    // takes half a second alone takes many, and one cut short keeps running into the next test's page.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    setupFiles: ["src/testSetup.ts"],
  },
});
