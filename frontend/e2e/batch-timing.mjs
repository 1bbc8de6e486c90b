// Times a batch of PDFs imported through the built page against the real backend whose model
// stand-in answers each request after a delay: one after another (each path handed over once the
// one before has ended, as the page once ran them) and as one batch (the page's pool). Prints both
// times; asserts nothing. Usage: node e2e/batch-timing.mjs [count, default 50] [delay ms, default 5000]
import { chromium } from "playwright-core";
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { emit, installBridge } from "./bridge.mjs";
import { startMessagesApi } from "./messages.mjs";
import { articlePdf } from "./pdf.mjs";
import { Backend, findBackend, makeModelCache, serviceEnv, servePage, tempDir } from "./servers.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const count = Number(process.argv[2] ?? 50);
const delayMs = Number(process.argv[3] ?? 5000);

const exe = findBackend(FRONTEND);
const site = await servePage(join(FRONTEND, "dist"));
const modelCache = makeModelCache(exe);
const profile = tempDir("carrel-timing-profile-");
const browser = await chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"] });

// A fresh backend, its inbox of `count` articles and a page on it; resolves with the paths and page.
async function setUp(label) {
  const ai = await startMessagesApi({ delayMs });
  const backend = await new Backend(exe, site.origin, serviceEnv(ai, modelCache)).start();
  const paths = Array.from({ length: count }, (_, i) =>
    backend.writeInbox(`${label}${i}.pdf`, articlePdf({ title: `Timed article ${label}${i}`, authors: ["Timing Author"], year: 2020, topic: `Topic ${i}` })),
  );
  const page = await browser.newPage();
  await installBridge(page, { backend_base_url: { result: backend.url }, take_pending_import_paths: { result: [] }, "updater.check": { result: null } });
  await page.goto(`${site.origin}/index.html`);
  await page.waitForFunction(() => !document.querySelector(".backend-status"), null, { timeout: 30000 });
  return {
    paths,
    page,
    ai,
    async close() {
      await page.close();
      await backend.stop();
      await ai.close();
    },
  };
}

const ended = (page, n) =>
  page.waitForFunction((n) => document.querySelectorAll(".import-item.done, .import-item.error").length >= n, n, { timeout: 0, polling: 200 });

async function timed(label, run) {
  const setup = await setUp(label);
  const started = Date.now();
  await run(setup);
  const seconds = (Date.now() - started) / 1000;
  const failed = await setup.page.locator(".import-item.error").count();
  console.log(`${label}: ${count} PDFs in ${seconds.toFixed(1)} s (${failed} failed, ${setup.ai.requests.length} model requests)`);
  await setup.close();
  return seconds;
}

try {
  const sequential = await timed("one after another", async ({ page, paths }) => {
    for (const [i, path] of paths.entries()) {
      await emit(page, "carrel-import-paths", [path]);
      await ended(page, i + 1);
    }
  });
  const pooled = await timed("one batch", async ({ page, paths }) => {
    await emit(page, "carrel-import-paths", paths);
    await ended(page, paths.length);
  });
  console.log(`one batch takes ${((pooled / sequential) * 100).toFixed(0)} % of the time one after another takes`);
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(modelCache, { recursive: true, force: true });
  await site.close();
}
