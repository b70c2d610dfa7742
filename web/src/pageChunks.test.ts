// How the pages are built into modules: a page loads, before its first screen, only modules its own
// start-up reaches by static imports (nothing another page alone needs), and the buddy list, whose
// HTML holds its first frame, loads its start-up and its signed-in list after that. Builds the pages
// in memory; the bundler's own helpers (its virtual modules) are left out.
import { resolve } from "node:path";
import { build, type Plugin, type Rollup } from "vite";
import { beforeAll, describe, expect, it } from "vitest";

interface Built {
  chunks: Rollup.OutputChunk[];
  staticImports: Map<string, readonly string[]>;
}

async function buildPages(): Promise<Built> {
  const staticImports = new Map<string, readonly string[]>();
  const graph: Plugin = {
    name: "test-module-graph",
    moduleParsed(info) {
      staticImports.set(info.id, info.importedIds);
    },
  };
  const output = await build({
    configFile: resolve(import.meta.dirname, "../vite.config.ts"),
    logLevel: "silent",
    plugins: [graph],
    build: { write: false, emptyOutDir: false },
  });
  const results = (Array.isArray(output) ? output : [output]) as Rollup.RollupOutput[];
  const chunks = results.flatMap((result) => result.output).filter((item): item is Rollup.OutputChunk => item.type === "chunk");
  return { chunks, staticImports };
}

/** The chunk a page's HTML starts and every chunk it imports statically, transitively. */
function loadedBeforeFirstScreen(built: Built, entry: Rollup.OutputChunk): Rollup.OutputChunk[] {
  const byName = new Map(built.chunks.map((chunk) => [chunk.fileName, chunk]));
  const seen = new Set<Rollup.OutputChunk>();
  const visit = (chunk: Rollup.OutputChunk) => {
    if (seen.has(chunk)) return;
    seen.add(chunk);
    for (const name of chunk.imports) visit(byName.get(name)!);
  };
  visit(entry);
  return [...seen];
}

function reachable(built: Built, from: string): Set<string> {
  const found = new Set<string>();
  const stack = [from];
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (found.has(id)) continue;
    found.add(id);
    stack.push(...(built.staticImports.get(id) ?? []));
  }
  return found;
}

const page = (name: string) => resolve(import.meta.dirname, "..", name);
let built: Built;
beforeAll(async () => void (built = await buildPages()), 180_000);

describe("the pages' modules", () => {
  // What a page loads only after its first screen: the buddy list's whole start-up, which runs once the
  // first frame its HTML holds is on the screen, and its signed-in list, which a window that starts
  // signed out needs only after signing in.
  const later: [string, string[]][] = [
    ["index.html", ["src/buddy/BuddyList.tsx", "src/buddy/start.tsx"]],
    ["chat.html", []],
    ["dialog.html", []],
    ["call.html", []],
  ];
  it.each(later)("%s loads only what its own start-up imports, and the rest after its first screen", (html, afterwards) => {
    const entry = built.chunks.find((chunk) => chunk.isEntry && chunk.facadeModuleId === page(html));
    expect(entry, `the entry chunk of ${html}`).toBeDefined();
    const own = reachable(built, page(html));
    const loaded = loadedBeforeFirstScreen(built, entry!).flatMap((chunk) => Object.keys(chunk.modules).filter((id) => !id.startsWith("\0") && chunk.modules[id]!.renderedLength > 0));
    expect(loaded.filter((id) => !own.has(id)).map((id) => id.replace(/.*\/(node_modules|src)\//, "$1/"))).toEqual([]);
    for (const module of afterwards.map(page)) {
      expect(loaded).not.toContain(module);
      expect(built.chunks.some((chunk) => module in chunk.modules && !chunk.isEntry), `${module} is in a module loaded later`).toBe(true);
    }
  });
});
