// The frame and the backend link: base URL discovery, the health poll and its banners.
import { bridgeCalls, settle } from "../bridge.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { freePort } from "../servers.mjs";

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
  assert.match(await banner(page).innerText(), /正在等待本機後端\s+打包版會自動啟動 sidecar；/);
  await page.waitForTimeout(2300);
  const polls = seen.filter((r) => r.url === `http://127.0.0.1:${port}/health`);
  assert.ok(polls.length >= 2 && polls.length <= 4, `polls while offline: ${polls.length}`);
  assert.ok(polls[1].at - polls[0].at >= 900, "one poll a second");
  assert.equal(seen.filter((r) => /:\d+\/(references|index)$/.test(r.url) && !r.url.startsWith(ctx.origin)).length, 0, "no list or facets while offline");

  await ctx.backend({ port });
  await eventually(async () => assert.equal(await banner(page).count(), 0));
  const backendUrl = `http://127.0.0.1:${port}`;
  const index = () => seen.filter((r) => r.url === `${backendUrl}/index`);
  const lists = () => seen.filter((r) => r.url === `${backendUrl}/references`);
  await eventually(() => assert.equal(lists().length, 1));
  assert.equal(index().length, 1);
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "0 筆結果"));
  const gap = lists()[0].at - index()[0].at;
  assert.ok(gap >= 120, `the list follows the facets after the debounce (${gap} ms)`);
  const pollsAtReady = seen.filter((r) => r.url.endsWith("/health")).length;
  await page.waitForTimeout(1500);
  assert.equal(seen.filter((r) => r.url.endsWith("/health")).length, pollsAtReady, "polling ends once ready");
  assert.deepEqual((await bridgeCalls(page)).map((c) => c.command).sort(), ["backend_base_url", "take_pending_import_paths", "updater.check"]);
});

test("a plain browser uses the default backend address and offers no updates", async (ctx) => {
  const page = await ctx.open({ bridge: null });
  const seen = page.requests;
  await eventually(() => assert.ok(seen.some((r) => r.url === "http://127.0.0.1:8000/health")));
  assert.equal(await page.locator(".update-toast").count(), 0);
  assert.equal(await page.title(), "Carrel");
  assert.equal(await page.locator("html").getAttribute("lang"), "zh-Hant");
});

test("a failing backend_base_url falls back to the default address", async (ctx) => {
  const page = await ctx.open({ bridge: { backend_base_url: { error: "command not allowed: backend_base_url" } } });
  const seen = page.requests;
  await eventually(() => assert.ok(seen.some((r) => r.url === "http://127.0.0.1:8000/health")));
});
