// What a timing script runs against: the built page served, the real backend wired to a Messages
// API stand-in (started with `aiOptions`) and the embedding model fixture, and a Chromium of its
// own. `open()` gives a page on the backend as the shell would; `close()` ends everything.
import { chromium } from "playwright-core";
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { installBridge } from "./bridge.mjs";
import { startMessagesApi } from "./messages.mjs";
import { Backend, findBackend, makeModelCache, serviceEnv, servePage, tempDir } from "./servers.mjs";

const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), "..");

export async function startRig(aiOptions = {}, viewport = { width: 1400, height: 900 }) {
  const exe = findBackend(FRONTEND);
  const site = await servePage(join(FRONTEND, "dist"));
  const modelCache = makeModelCache(exe);
  const ai = await startMessagesApi(aiOptions);
  const backend = await new Backend(exe, site.origin, serviceEnv(ai, modelCache)).start();
  const profile = tempDir("carrel-timing-profile-");
  const browser = await chromium.launchPersistentContext(profile, { executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox", "--disable-gpu"], viewport });
  return {
    ai,
    backend,
    async open() {
      const page = await browser.newPage();
      await installBridge(page, { backend_base_url: { result: backend.url }, take_pending_import_paths: { result: [] }, "updater.check": { result: null } });
      await page.goto(`${site.origin}/index.html`);
      return page;
    },
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
      await backend.stop();
      await ai.close();
      rmSync(modelCache, { recursive: true, force: true });
      await site.close();
    },
  };
}
