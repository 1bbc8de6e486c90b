// The frame and the backend link: base URL discovery, the health poll and its banners.
import { readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { bridgeCalls, emit, settle } from "../bridge.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { ARTICLES, generated } from "../fixtures.mjs";
import { articlePdf } from "../pdf.mjs";
import { findBackend, freePort, makeModelCache, startHealthStandIn } from "../servers.mjs";

const banner = (page) => page.locator(".backend-status");

test("checking, then offline while nothing listens, then ready once the backend starts", async (ctx) => {
  const port = await freePort();
  const page = await ctx.open({ bridge: { backend_base_url: "hold" } });
  const seen = page.requests;
  await eventually(async () => assert.equal(await banner(page).getAttribute("class"), "backend-status checking"));
  assert.match(await banner(page).innerText(), /正在啟動本機後端\s+Carrel 會在後端就緒後自動載入文獻庫。/);
  assert.equal(await banner(page).getAttribute("role"), "status");
  // Nothing is requested before the base URL is known.
  await page.waitForTimeout(300);
  assert.equal(seen.filter((r) => !r.url.startsWith(ctx.origin)).length, 0);

  await settle(page, "backend_base_url", { result: `http://127.0.0.1:${port}/` });
  await eventually(async () => assert.equal(await banner(page).getAttribute("class"), "backend-status offline"));
  // Inside the desktop window: the program's terms, no developer's words or addresses.
  const offline = await banner(page).innerText();
  assert.match(offline, /^Carrel 暫時無法讀取文獻庫\s+背景服務沒有回應/);
  assert.doesNotMatch(offline, /sidecar|開發模式|127\.0\.0\.1|http/);
  await page.waitForTimeout(2300);
  const polls = seen.filter((r) => r.url === `http://127.0.0.1:${port}/health`);
  assert.ok(polls.length >= 2 && polls.length <= 4, `polls while offline: ${polls.length}`);
  assert.ok(polls[1].at - polls[0].at >= 900, "one poll a second");
  assert.equal(seen.filter((r) => /:\d+\/(references|index)(\?|$)/.test(r.url) && !r.url.startsWith(ctx.origin)).length, 0, "no list or facets while offline");

  await ctx.backend({ port });
  await eventually(async () => assert.equal(await banner(page).count(), 0));
  const backendUrl = `http://127.0.0.1:${port}`;
  const index = () => seen.filter((r) => r.url === `${backendUrl}/index`);
  const lists = () => seen.filter((r) => r.url.startsWith(`${backendUrl}/references?`));
  await eventually(() => assert.equal(lists().length, 1));
  assert.equal(index().length, 1);
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "0 筆結果"));
  const gap = lists()[0].at - index()[0].at;
  assert.ok(gap >= 120, `the list follows the facets after the debounce (${gap} ms)`);
  const pollsAtReady = seen.filter((r) => r.url.endsWith("/health")).length;
  await page.waitForTimeout(1500);
  assert.equal(seen.filter((r) => r.url.endsWith("/health")).length, pollsAtReady, "polling slows down once ready");
  assert.deepEqual((await bridgeCalls(page)).map((c) => c.command).sort(), ["backend_base_url", "take_pending_import_paths", "updater.check"]);
});

test("a plain browser uses the default backend address, tells the developer where it looks, and offers no updates", async (ctx) => {
  const page = await ctx.open({ bridge: null });
  const seen = page.requests;
  await eventually(() => assert.ok(seen.some((r) => r.url === "http://127.0.0.1:8000/health")));
  await eventually(async () => assert.match(await banner(page).innerText(), /正在等待本機後端\s+打包版會自動啟動 sidecar；開發模式請確認後端已在設定的開發位址（預設 http:\/\/127\.0\.0\.1:8000）/));
  assert.equal(await page.locator(".update-toast").count(), 0);
  assert.equal(await page.title(), "Carrel");
  assert.equal(await page.locator("html").getAttribute("lang"), "zh-Hant");
});

test("a failing backend_base_url falls back to the default address", async (ctx) => {
  const page = await ctx.open({ bridge: { backend_base_url: { error: "command not allowed: backend_base_url" } } });
  const seen = page.requests;
  await eventually(() => assert.ok(seen.some((r) => r.url === "http://127.0.0.1:8000/health")));
});

test("background work shows as a quiet notice in the status strip, polled until it is done", async (ctx) => {
  const MB = 1024 * 1024;
  const health = { status: "ok", embedding_status: "loading", embedding_error: "" };
  const backend = await startHealthStandIn(ctx.origin, { ...health, embedding_download: { file: "onnx/model.onnx", received: 50 * MB, total: 120 * MB } });
  try {
    const page = await ctx.open({ backendUrl: backend.url });
    const notice = page.locator(".status-strip .work-notice");
    const polls = () => page.requests.filter((r) => r.url === `${backend.url}/health`);
    await eventually(async () => assert.equal(await notice.innerText(), "正在下載語意模型 41%（50.0 / 120.0 MB）"));
    assert.equal(await notice.getAttribute("role"), "status");
    assert.equal(await notice.getAttribute("aria-live"), "polite");
    assert.equal(await banner(page).getAttribute("class"), "backend-status warming");
    await page.locator(".topbar").screenshot({ path: join(ctx.results, "work-notice-download.png") });

    // The model is ready and the older articles are being indexed, held up for a moment.
    backend.health = { ...health, embedding_status: "ready", embedding_download: null, index_status: "building", index_progress: { done: 1999, total: 4000 }, index_error: "embedding model is loading" };
    await eventually(async () => assert.equal(await notice.innerText(), "正在為舊文獻建立搜尋索引 49%"));
    assert.equal(await notice.getAttribute("title"), "embedding model is loading");
    await eventually(async () => assert.equal(await banner(page).count(), 0));
    await page.locator(".topbar").screenshot({ path: join(ctx.results, "work-notice-building.png") });
    const before = polls().length;
    await page.waitForTimeout(5200);
    const gaps = polls().slice(before - 1).map((r, i, all) => (i ? r.at - all[i - 1].at : null)).slice(1);
    assert.ok(gaps.length >= 1 && gaps.every((gap) => gap >= 2000 && gap < 4000), `gaps between polls while the index builds: ${gaps}`);

    backend.health = { ...health, embedding_status: "ready", embedding_download: null, index_status: "ready", index_error: "" };
    await eventually(async () => assert.equal(await notice.innerText(), ""));
    const atDone = polls().length;
    await page.waitForTimeout(3000);
    assert.equal(polls().length, atDone, "polling slows down once nothing is under way");
  } finally {
    await backend.close();
  }
});

test("a ready backend that goes away shows offline; when it comes back the library reloads and the chat thread stays", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed([generated(0), generated(1)]);
  const page = await ctx.open({ backendUrl: backend.url });
  const rows = page.locator(".reference-row");
  const lists = () => page.requests.filter((r) => new URL(r.url).pathname === "/references" && r.url.startsWith(backend.url)).length;
  await eventually(async () => assert.equal(await rows.count(), 2));
  await eventually(async () => assert.equal(await banner(page).count(), 0));

  await backend.crash();
  await eventually(async () => assert.equal(await banner(page).getAttribute("class"), "backend-status offline"), 8000);
  // A question asked meanwhile fails, and stays in the thread with its failure.
  await page.getByRole("tab", { name: "問答" }).click();
  await page.getByPlaceholder("例如：text messaging 對 medication adherence 有什麼效果？").fill("Asked while away");
  await page.getByTitle("送出").click();
  const thread = page.locator(".chat-thread .chat-message:not(:has(.loading))");
  await eventually(async () => assert.equal(await thread.count(), 2));
  const threadText = await page.locator(".chat-thread").innerText();
  await page.getByRole("tab", { name: "文獻" }).click();
  assert.equal(await rows.count(), 2, "the list stays while the backend is away");

  backend.seed([generated(2)]);
  const listsBefore = lists();
  await backend.start(backend.port);
  await eventually(async () => assert.equal(await banner(page).count(), 0), 5000);
  await eventually(async () => assert.equal(await rows.count(), 3));
  assert.equal(lists(), listsBefore + 1, "one list load on the return");
  await page.getByRole("tab", { name: "問答" }).click();
  assert.equal(await page.locator(".chat-thread").innerText(), threadText);
});

// The embedding model fixture with its model file garbled: the runtime refuses to load it.
function brokenModelCache() {
  const dir = makeModelCache(findBackend(resolve(dirname(fileURLToPath(import.meta.url)), "..", "..")));
  const models = readdirSync(dir, { recursive: true }).filter((name) => name.endsWith(".onnx"));
  assert.ok(models.length > 0, "the fixture holds a model file");
  for (const name of models) writeFileSync(join(dir, name), "not a model");
  return dir;
}

test("an embedding model that cannot load is named in the status strip with its reason and what still works; imports go on and are found by their words", async (ctx) => {
  const models = brokenModelCache();
  try {
    const backend = await ctx.backend({ services: true, env: { CARREL_MODEL_CACHE_DIR: models, CARREL_PRELOAD_EMBEDDINGS: "1" } });
    const page = await ctx.open({ backendUrl: backend.url });
    const problem = page.locator('[data-testid="embedding-problem"]');
    await eventually(async () => assert.equal(await problem.locator(".message-text > span").innerText(), "語意模型無法載入：匯入照常，新文獻可用關鍵字找到；語意搜尋與問答的語意比對待模型恢復後運作"), 10000);
    assert.equal(await banner(page).count(), 0);
    const reason = problem.locator(".message-detail-text");
    assert.equal(await reason.isVisible(), false);
    await problem.locator("summary").click();
    const health = await (await fetch(`${backend.url}/health`)).json();
    assert.equal(health.embedding_status, "error");
    assert.equal(await reason.innerText(), health.embedding_error);
    assert.match(health.embedding_error, /model_optimized\.onnx/);
    await page.locator(".topbar").screenshot({ path: join(ctx.results, "embedding-problem.png") });

    await emit(page, "carrel-import-paths", [backend.writeInbox("a.pdf", articlePdf(ARTICLES[1]))]);
    await eventually(async () => assert.equal(await page.locator(".import-item.done").count(), 1), 20000);
    await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("blood pressure");
    await eventually(async () => assert.deepEqual(await page.locator(".reference-row .row-title").allInnerTexts(), [ARTICLES[1].title]));
    await eventually(async () => assert.equal(await problem.count(), 1));
  } finally {
    rmSync(models, { recursive: true, force: true });
  }
}, { needs: ["import"] });
