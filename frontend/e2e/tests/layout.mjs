// Layout at the widths that matter (with screenshots for a person to look at) and the list's speed
// with a large library. Figures are printed, not asserted.
import { loadavg } from "node:os";
import { join } from "node:path";
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";
import { rows } from "./library.mjs";

const box = (page, selector) => page.locator(selector).first().boundingBox();
const regions = (page) => Promise.all([".sidebar", ".reference-list-panel", ".right-column"].map((selector) => box(page, selector)));

async function shoot(ctx, page, name) {
  await page.screenshot({ path: join(ctx.results, `${name}.png`), fullPage: false });
}

// A library of a few imported articles (real chunks, so the chat can answer) and a few seeded ones.
const LIBRARY = Array.from({ length: 3 }, (_, i) => generated(i));

async function settledPage(ctx, width, height = 900) {
  const backend = await ctx.backend({ services: true });
  backend.seed(LIBRARY);
  for (const [i, article] of ARTICLES.entries()) await backend.importPdf(`article-${i}.pdf`, articlePdf(article));
  const page = await ctx.open({ backendUrl: backend.url, width, height });
  await eventually(async () => assert.equal(await rows(page).count(), LIBRARY.length + ARTICLES.length));
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));
  await eventually(async () => assert.equal(await page.locator(".detail-loading").count(), 0));
  return { page, backend };
}

// Asks one question in the chat tab, waits for the answer with its citations and shoots the page.
async function shootChat(ctx, page, name) {
  await page.getByRole("tab", { name: "問答" }).click();
  await page.getByPlaceholder("例如：text messaging 對 medication adherence 有什麼效果？").fill("text messaging 對 medication adherence 有什麼效果？");
  await page.getByTitle("送出").click();
  await eventually(async () => assert.ok((await page.locator(".citation-card").count()) > 0), 30000);
  await page.locator(".chat-panel").scrollIntoViewIfNeeded();
  await shoot(ctx, page, name);
}

test("at 1400 the three columns stand side by side", async (ctx) => {
  const { page } = await settledPage(ctx, 1400);
  const [side, middle, right] = await regions(page);
  assert.equal(Math.round(side.width), 292);
  assert.ok(middle.x > side.x + side.width && right.x > middle.x + middle.width);
  assert.ok(right.width >= 340 && right.width <= 420, `right column ${right.width}`);
  assert.ok(Math.abs(side.y - right.y) < 1);
  await shoot(ctx, page, "page-1400");
  await shootChat(ctx, page, "chat-1400");
});

test("at 1180 × 780, the shell's default window, the detail panel stands beside the list", async (ctx) => {
  const { page } = await settledPage(ctx, 1180, 780);
  const [side, middle, right] = await regions(page);
  assert.ok(middle.x > side.x + side.width && right.x > middle.x + middle.width);
  assert.ok(Math.abs(middle.y - right.y) < 1 && right.y < 780 / 2, `detail panel at ${right.y}`);
  assert.ok(middle.width >= 360 && right.width >= 340, `list ${middle.width}, detail ${right.width}`);
  await shoot(ctx, page, "page-1180");
  await shootChat(ctx, page, "chat-1180");
});

test("at 1000 the detail panel sits below both columns across their full width", async (ctx) => {
  const { page } = await settledPage(ctx, 1000);
  const [side, middle, right] = await regions(page);
  assert.equal(Math.round(side.width), 280);
  assert.ok(right.y >= Math.max(side.y + side.height, middle.y + middle.height));
  assert.ok(Math.abs(right.x - side.x) < 1 && Math.abs(right.x + right.width - (middle.x + middle.width)) < 1);
  await shoot(ctx, page, "page-1000");
  await page.locator(".right-column").scrollIntoViewIfNeeded();
  await shoot(ctx, page, "page-1000-detail");
  await shootChat(ctx, page, "chat-1000");
});

test("at 800 every region stacks in one column", async (ctx) => {
  const { page } = await settledPage(ctx, 800);
  const [side, middle, right] = await regions(page);
  assert.ok(Math.abs(side.x - middle.x) < 1 && Math.abs(middle.x - right.x) < 1);
  assert.ok(middle.y >= side.y + side.height && right.y >= middle.y + middle.height);
  assert.equal(Math.round(side.x), 14);
  const brand = await box(page, ".brand");
  const strip = await box(page, ".status-strip");
  assert.ok(strip.y > brand.y + brand.height - 1 && Math.abs(strip.x - brand.x) < 1, "counters below the brand");
  const cells = await page.locator(".meta-grid .meta-cell").all();
  assert.equal((await cells[0].boundingBox()).x, (await cells[1].boundingBox()).x, "one column of facts");
  await shoot(ctx, page, "page-800");
  await page.locator(".reference-list-panel").scrollIntoViewIfNeeded();
  await shoot(ctx, page, "page-800-list");
  await page.locator(".right-column").scrollIntoViewIfNeeded();
  await shoot(ctx, page, "page-800-detail");
  await shootChat(ctx, page, "chat-800");
});

test("4,000 references: first page, scroll, keystroke and selection times, memory after every row", async (ctx) => {
  const library = Array.from({ length: 4000 }, (_, i) => ({ ...generated(i), chunks: 0 }));
  const backend = await ctx.backend();
  backend.seed(library);
  // The first list reply's arrival and size, on the wall clock, as the browser's network layer saw them.
  let replyAt = null;
  let replyBytes = 0;
  const page = await ctx.open({
    backendUrl: backend.url,
    beforeGoto: (p) =>
      p.on("requestfinished", async (request) => {
        if (replyAt === null && request.url().startsWith(`${backend.url}/references?`)) {
          replyAt = request.timing().startTime + request.timing().responseEnd;
          replyBytes = (await (await request.response()).body()).length;
        }
      }),
  });
  // From the arrival of the list reply to the first frame with rows.
  const frameWhen = async (predicate, arg) =>
    (await page.waitForFunction(predicate, arg, { polling: "raf", timeout: 30000 })).jsonValue();
  const firstAt = await frameWhen(() => document.querySelectorAll(".reference-row").length >= 1 && performance.timeOrigin + performance.now());
  await eventually(() => assert.ok(replyAt));
  assert.equal(await page.locator(".list-header").innerText(), "4000 筆結果");
  // A jump to the end, until its rows are drawn (a page fetched on the way).
  const scroll = await page.evaluate(async () => {
    const list = document.querySelector(".reference-list");
    const t0 = performance.now();
    list.scrollTop = list.scrollHeight;
    while (!document.querySelector(".reference-row .row-title")?.textContent || ![...document.querySelectorAll(".row-title")].some((t) => t.textContent.startsWith("Study 0 ")))
      await new Promise((ok) => requestAnimationFrame(() => ok()));
    return performance.now() - t0;
  });
  // The page's memory once every row has been scrolled through (and so fetched), after a collection.
  await page.evaluate(async () => {
    const list = document.querySelector(".reference-list");
    for (list.scrollTop = 0; list.scrollTop + list.clientHeight < list.scrollHeight; list.scrollTop += list.clientHeight)
      await new Promise((ok) => setTimeout(ok, 16));
  });
  await eventually(async () => assert.equal(await page.locator(".row-placeholder").count(), 0), 30000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  await cdp.detach();
  // One keystroke in the search box redraws the page with the list unchanged.
  const keystroke = await page.evaluate(async () => {
    const input = document.querySelector(".searchbar input");
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    const t0 = performance.now();
    setValue.call(input, "S");
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await new Promise((ok) => requestAnimationFrame(() => ok()));
    return performance.now() - t0;
  });
  await page.locator(".searchbar .icon-button").click();
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "4000 筆結果"));
  await page.waitForTimeout(300);
  // Selecting another row redraws the two rows whose selection changed.
  const select = await page.evaluate(async () => {
    const row = document.querySelectorAll(".reference-row")[3];
    const t0 = performance.now();
    row.click();
    await new Promise((ok) => requestAnimationFrame(() => ok()));
    return performance.now() - t0;
  });
  assert.equal(await page.locator(".reference-row.selected").count(), 1);
  console.log(`  list of 4000: first reply ${(replyBytes / 1024).toFixed(0)} KB, first rows ${(firstAt - replyAt).toFixed(0)} ms after it, jump to the end ${scroll.toFixed(0)} ms, keystroke ${keystroke.toFixed(1)} ms, selection ${select.toFixed(1)} ms, JS heap after scrolling through all ${(usedSize / 1048576).toFixed(1)} MB (machine load ${loadavg()[0].toFixed(1)})`);
});

test("screenshots of the update notice over a failed question, and of the drop overlay", async (ctx) => {
  const page = await ctx.open({
    bridge: { "updater.check": { result: { version: "1.2.0" } }, "updater.download_and_install": "hold" },
  });
  await page.getByRole("tab", { name: "問答" }).click();
  await page.getByPlaceholder("例如：text messaging 對 medication adherence 有什麼效果？").fill("text messaging 對 medication adherence 有什麼效果？");
  await page.getByTitle("送出").click();
  await eventually(async () => assert.equal(await page.locator(".chat-failure").count(), 1));
  await page.locator(".update-toast-action").click();
  await page.evaluate(() => {
    window.__emit("carrel-update-progress", { event: "Started", content_length: 100 });
    window.__emit("carrel-update-progress", { event: "Progress", chunk_length: 40 });
  });
  await eventually(async () => assert.equal(await page.locator(".update-toast-main").innerText(), "下載中 40%"));
  await shoot(ctx, page, "chat-and-update-1400");
  const files = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["%PDF"], "a.pdf", { type: "application/pdf" }));
    return dt;
  });
  await page.locator(".app-shell").dispatchEvent("dragenter", { dataTransfer: files });
  await page.locator(".dropzone").dispatchEvent("dragover", { dataTransfer: files });
  await eventually(async () => assert.equal(await page.locator(".drop-overlay").count(), 1));
  await shoot(ctx, page, "drop-overlay-1400");
});
