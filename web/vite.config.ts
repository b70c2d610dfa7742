import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve } from "node:path";

const root = __dirname;

// Every page shares the same few modules: the framework and animation code ("motion"), the
// synthesised tones ("sounds") and link interception ("links"); each page has one entry module.
function sharedChunk(id: string): string | undefined {
  if (id.includes("node_modules")) return "motion";
  if (id.includes("/src/ui/sounds")) return "sounds";
  if (id.includes("/src/ui/links")) return "links";
  return undefined;
}

export default defineConfig({
  root,
  base: "./",
  plugins: [react()],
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
        manualChunks: sharedChunk,
        assetFileNames: "assets/motion-[hash][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
