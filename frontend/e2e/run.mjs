// End-to-end run of the built page (dist/) in Debian's Chromium against the real carrel-backend
// (../build/backend/carrel-backend, or E2E_BACKEND). Starts and stops everything it needs; exits
// non-zero when a test fails. Usage: node e2e/run.mjs [regular expression over test names]
import { chromium } from "playwright-core";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { installBridge } from "./bridge.mjs";
import { runAll } from "./harness.mjs";
import { startMessagesApi } from "./messages.mjs";
import { Backend, findBackend, makeModelCache, serviceEnv, servePage, tempDir } from "./servers.mjs";
import "./tests/frame.mjs";
import "./tests/library.mjs";
import "./tests/detail.mjs";
import "./tests/chat.mjs";
import "./tests/imports.mjs";
import "./tests/updates.mjs";
import "./tests/layout.mjs";
import "./tests/settings.mjs";
import "./tests/corrections.mjs";
import "./tests/duplicates.mjs";
import "./tests/pdf.mjs";
import "./tests/bulk.mjs";
import "./tests/apaList.mjs";
import "./tests/reader.mjs";
import "./tests/libraryFile.mjs";
import "./tests/notices.mjs";
import "./tests/density.mjs";
import "./tests/dialogs.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const DIST = join(FRONTEND, "dist");
// Screenshots go to the build folder, beside the backend build, or to E2E_RESULTS.
const RESULTS = resolve(process.env.E2E_RESULTS || resolve(FRONTEND, "..", "build", "page-screenshots"));
const CHROMIUM = "/usr/bin/chromium";
const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Which later backend endpoints are there: a route that exists refuses an empty body with 422 (or
// answers a missing reference with "Reference not found."), one that does not answers "Not Found".
async function backendFeatures(exe, origin) {
  const probe = await new Backend(exe, origin).start();
  const features = new Set();
  const ask = async (path, init) => {
    const r = await fetch(`${probe.url}${path}`, init);
    const body = await r.json().catch(() => ({}));
    return body.detail !== "Not Found" && r.status !== 405;
  };
  const json = { method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" };
  try {
    if (await ask("/references/0/apa")) features.add("apa");
    if (await ask("/references/import_path", json)) features.add("import");
    if (await ask("/chat", json)) features.add("chat");
    if (await ask("/settings")) features.add("settings");
    if (await ask("/references/bibliography", json)) features.add("export");
  } finally {
    await probe.stop();
  }
  return features;
}

async function main() {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("dist/index.html is missing: run npm run build first");
  const exe = findBackend(FRONTEND);
  rmSync(RESULTS, { recursive: true, force: true });
  mkdirSync(RESULTS, { recursive: true });

  const site = await servePage(DIST);
  // A browser with a fresh profile, allowed to use the clipboard on the page's origin.
  const launch = async () => {
    const profile = tempDir("carrel-e2e-profile-");
    const context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: FLAGS,
      viewport: { width: 1400, height: 900 },
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.origin });
    return {
      context,
      async close() {
        await context.close();
        rmSync(profile, { recursive: true, force: true });
      },
    };
  };
  const shared = await launch();
  const features = await backendFeatures(exe, site.origin);
  console.log(`backend features: ${[...features].join(", ") || "library only"}`);

  // The model cache is made once, when a test first needs it.
  let modelCache = null;
  const servicesFor = (ai) => {
    modelCache ??= makeModelCache(exe);
    return serviceEnv(ai, modelCache);
  };

  const makeContext = async () => {
    const backends = [];
    const pages = [];
    const browsers = [];
    const servers = [];
    return {
      origin: site.origin,
      results: RESULTS,
      features,
      // A backend of its own; `services: true` wires it to a Messages API stand-in (its `ai`,
      // answering after `aiDelayMs`, a streamed answer a piece every `aiPieceMs`, with the markers
      // `cite` gives, by default the best source of each of the first two references) and the
      // embedding model fixture, so imports, answers and text searches succeed.
      async backend(options = {}) {
        let ai = null;
        if (options.services) {
          ai = await startMessagesApi({ delayMs: options.aiDelayMs, cite: options.cite, pieceMs: options.aiPieceMs });
          servers.push(ai);
        }
        const b = new Backend(exe, site.origin, { ...(ai ? servicesFor(ai) : {}), ...options.env });
        b.ai = ai;
        backends.push(b);
        if (options.start !== false) await b.start(options.port);
        return b;
      },
      // A page of the built app; `bridge` holds the stand-in shell's answers, `bridge: null` opens
      // the page as a plain browser would. `ownBrowser` gives the page a browser of its own (for
      // tests that change the browser's clock).
      async open({ backendUrl = "http://127.0.0.1:9", bridge = {}, width = 1400, height = 900, beforeGoto, ownBrowser = false } = {}) {
        let context = shared.context;
        if (ownBrowser) {
          const browser = await launch();
          browsers.push(browser);
          context = browser.context;
        }
        const page = await context.newPage();
        pages.push(page);
        // Every request the page makes, for tests that count or inspect them.
        page.requests = [];
        page.on("request", (r) => page.requests.push({ url: r.url(), method: r.method(), at: Date.now(), body: r.postData() }));
        await page.setViewportSize({ width, height });
        if (bridge !== null) {
          await installBridge(page, {
            backend_base_url: { result: backendUrl },
            take_pending_import_paths: { result: [] },
            "updater.check": { result: null },
            ...bridge,
          });
        }
        if (beforeGoto) await beforeGoto(page);
        await page.goto(`${site.origin}/index.html`);
        return page;
      },
      async close() {
        for (const p of pages) await p.close().catch(() => {});
        for (const b of browsers) await b.close().catch(() => {});
        for (const b of backends) await b.stop().catch(() => {});
        for (const s of servers) await s.close().catch(() => {});
      },
    };
  };

  let result;
  try {
    result = await runAll(makeContext, { only: process.argv[2], features });
  } finally {
    await shared.close();
    await site.close();
    if (modelCache) rmSync(modelCache, { recursive: true, force: true });
  }
  const { passed, failed, skipped } = result;
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
  // A skipped test is a route the backend lacks: that is a failure of the pair, never a pass.
  process.exit(failed || skipped ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  console.log("0 passed, 1 failed");
  process.exit(1);
});
