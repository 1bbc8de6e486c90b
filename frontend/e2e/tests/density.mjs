// The list's density: how many rows a window shows at once, the switch between compact and detailed
// rows and its memory, sorting from the column heads, the headers on one line, "/" to search, and
// the chunk counter.
import { join } from "node:path";
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { listRequests, rows, seededPage, text } from "./library.mjs";

const LIBRARY = Array.from({ length: 200 }, (_, i) => ({ ...generated(i), chunks: 2 }));

// Rows drawn wholly inside the list's visible box.
const rowsInSight = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".reference-list").getBoundingClientRect();
    return [...document.querySelectorAll(".reference-row")].filter((row) => {
      const r = row.getBoundingClientRect();
      return r.height > 0 && r.top >= box.top - 0.5 && r.bottom <= Math.min(box.bottom, window.innerHeight) + 0.5;
    }).length;
  });

// How many lines the children of `selector` stand on: a child below the bottom of every child
// before it starts a line.
const linesOf = (page, selector) =>
  page.locator(selector).evaluate((el) => {
    const boxes = [...el.children].map((c) => c.getBoundingClientRect()).filter((r) => r.height > 0);
    let lines = 0;
    let bottom = -Infinity;
    for (const r of boxes.sort((a, b) => a.top - b.top)) {
      if (r.top >= bottom - 1) lines += 1;
      bottom = Math.max(bottom, r.bottom);
    }
    return lines;
  });

test("compact list: rows in sight at 1180 × 780, 1440 × 900 and 1920 × 1080, with the headers on one line", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(LIBRARY);
  const seen = [];
  for (const [width, height, least] of [
    [1180, 780, 14],
    [1440, 900, 18],
    [1920, 1080, 18],
  ]) {
    const page = await ctx.open({ backendUrl: backend.url, width, height });
    await eventually(async () => assert.ok((await rows(page).count()) > 0));
    await eventually(async () => assert.equal(await page.locator(".reference-detail h2").count(), 1));
    await page.screenshot({ path: join(ctx.results, `list-compact-${width}.png`) });
    const count = await rowsInSight(page);
    seen.push(`${width}×${height}: ${count}`);
    assert.ok(count >= least, `${count} rows in sight at ${width}×${height}`);
    assert.equal(await linesOf(page, ".list-bar"), 1, `list header at ${width}`);
    assert.equal(await linesOf(page, ".detail-actions"), 1, `detail actions at ${width}`);
    await page.close();
  }
  console.log(`  rows in sight (compact): ${seen.join(", ")}`);
});

test("the density switch shows detailed rows, is remembered after a reload, and selection and ranges still work", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(LIBRARY.slice(0, 20));
  const page = await ctx.open({ backendUrl: backend.url, ownBrowser: true });
  await eventually(async () => assert.ok((await page.locator(".reference-row.compact").count()) > 0));
  assert.equal(await page.getByRole("button", { name: "緊湊" }).getAttribute("aria-pressed"), "true");
  assert.equal(await rows(page).first().locator(".row-title").getAttribute("title"), "Study 19 of text messaging and medication adherence");

  await page.getByRole("button", { name: "詳細" }).click();
  await page.reload();
  await eventually(async () => assert.ok((await page.locator(".reference-row.detailed").count()) > 0));
  assert.equal(await page.locator(".reference-row.compact").count(), 0);
  assert.equal(await page.locator(".column-heads").count(), 0);
  assert.match(await rows(page).first().locator(".row-abstract").innerText(), /^Abstract of study 19/);
  // A shift-click checks the range; the arrow keys move the selection.
  await page.locator(".row-check").nth(1).click();
  await page.locator(".row-check").nth(3).click({ modifiers: ["Shift"] });
  assert.equal(await text(page, '[data-testid="checked-count"]'), "已選 3 篇");
  await rows(page).nth(0).click();
  await page.keyboard.press("ArrowDown");
  await eventually(async () => assert.equal(await page.locator(".reference-detail h2").innerText(), "Study 18 of text messaging and medication adherence"));

  await page.getByRole("button", { name: "緊湊" }).click();
  await page.reload();
  await eventually(async () => assert.ok((await page.locator(".reference-row.compact").count()) > 0));
});

test("the compact list's column heads sort by title, first author and year; a second click reverses", async (ctx) => {
  const references = [
    { ...generated(0), title: "Beta", authors: ["Chen"], year: 2019 },
    { ...generated(1), title: "Alpha", authors: ["Baker", "Other"], year: 2021 },
    { ...generated(2), title: "Gamma", authors: ["Adams"], year: 2020 },
  ];
  const { page, backend } = await seededPage(ctx, references);
  const titles = () => rows(page).locator(".row-title").allInnerTexts();
  const head = (name) => page.locator(".column-heads").getByRole("button", { name });
  const lastQuery = () => new URL(listRequests(page, backend).at(-1).url).searchParams;

  await head("標題").click();
  await eventually(async () => assert.deepEqual(await titles(), ["Alpha", "Beta", "Gamma"]));
  assert.equal(lastQuery().get("sort"), "title");
  assert.equal(await page.locator(".column-heads .head-title").getAttribute("aria-sort"), "ascending");
  await head("標題").click();
  await eventually(async () => assert.deepEqual(await titles(), ["Gamma", "Beta", "Alpha"]));
  assert.equal(lastQuery().get("order"), "desc");

  await head("第一作者").click();
  await eventually(async () => assert.deepEqual(await rows(page).locator(".row-author").allInnerTexts(), ["Adams", "Baker et al.", "Chen"]));
  await head("年份").click();
  await eventually(async () => assert.deepEqual(await rows(page).locator(".row-year").allInnerTexts(), ["2021", "2020", "2019"]));
  await head("年份").click();
  await eventually(async () => assert.deepEqual(await rows(page).locator(".row-year").allInnerTexts(), ["2019", "2020", "2021"]));
  assert.equal(await page.getByLabel("排序方式").inputValue(), "year");
});

test('"/" goes to the search box, except while typing in a field', async (ctx) => {
  const { page } = await seededPage(ctx, LIBRARY.slice(0, 3));
  const search = page.getByLabel("搜尋標題、摘要、作者、關鍵詞");
  // From a row's checkbox, which takes no text.
  await page.locator(".row-check").first().focus();
  await page.keyboard.press("/");
  await eventually(async () => assert.ok(await search.evaluate((el) => el === document.activeElement)));
  assert.equal(await search.inputValue(), "");
  await page.keyboard.type("a/b");
  assert.equal(await search.inputValue(), "a/b");
});

test("the chunk counter shows the library's total before every row is fetched", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(Array.from({ length: 150 }, (_, i) => ({ ...generated(i), chunks: 3 })));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.ok((await rows(page).count()) > 0));
  assert.ok((await rows(page).count()) < 150);
  await eventually(async () => assert.equal(await text(page, '[data-testid="listed-chunks"]'), "450 個切塊"), 10000);
});
