// Checked references and bulk actions: shift-click ranges (over rows not fetched too), the APA
// reference list to the clipboard (text and HTML), exports of the checked ones and of the filtered
// list (a failing one told in the page), one confirmed delete, and checking every reference the
// filters match across pages.
import { readFile } from "node:fs/promises";
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { rows, seededPage } from "./library.mjs";

const checks = (page) => page.locator(".row-check");
const checkedCount = (page) => page.locator('[data-testid="checked-count"]').innerText();

// Triggers a download and answers its suggested file name, its text and the export request's body.
async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent("download"), click()]);
  const posts = page.requests.filter((r) => r.method === "POST" && r.url.endsWith("/references/export"));
  return { name: file.suggestedFilename(), text: await readFile(await file.path(), "utf8"), body: JSON.parse(posts.at(-1).body) };
}

test("bulk: a shift-click range is copied as an APA list, exported and deleted after one question", async (ctx) => {
  // Newest first: the list shows them in the order given.
  const refs = [3, 2, 1, 0].map((i) => generated(i));
  const { page, backend } = await seededPage(ctx, refs);
  await checks(page).nth(0).click();
  await checks(page).nth(2).click({ modifiers: ["Shift"] });
  await eventually(async () => assert.equal(await checkedCount(page), "已選 3 篇"));
  const ids = refs.slice(0, 3).map((r) => r.id);

  await page.getByRole("button", { name: "複製 APA 參考文獻" }).click();
  await eventually(async () => assert.ok(await page.getByRole("button", { name: "已複製" }).isVisible()));
  const expected = await (await fetch(`${backend.url}/references/bibliography`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ ids }) })).json();
  const copied = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    return { types: [...item.types].sort(), text: await (await item.getType("text/plain")).text(), html: await (await item.getType("text/html")).text() };
  });
  assert.deepEqual(copied.types, ["text/html", "text/plain"]);
  assert.equal(copied.text, expected.text);
  assert.ok(copied.html.includes(expected.html));

  await page.getByRole("button", { name: "匯出", exact: true }).click();
  await page.getByLabel("匯出格式").selectOption("ris");
  const file = await download(page, () => page.getByRole("button", { name: "匯出所選" }).click());
  assert.deepEqual(file.body, { format: "ris", ids });
  assert.match(file.name, /\.ris$/);
  assert.equal(file.text.match(/^TY {2}- /gm).length, 3);

  const questions = [];
  page.on("dialog", (d) => {
    questions.push(d.message());
    void d.accept();
  });
  await page.getByRole("button", { name: "刪除所選" }).click();
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  assert.deepEqual(questions, ["刪除 3 篇文獻？"]);
  assert.equal(await page.locator('[data-testid="checked-count"]').count(), 0);
  const left = await (await fetch(`${backend.url}/references`)).json();
  assert.deepEqual(left.map((r) => r.id), [refs[3].id]);
}, { needs: ["export"] });

test("bulk: 全選符合條件 checks every matching reference across pages; the filtered list exports with its filters", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(Array.from({ length: 230 }, (_, i) => generated(i)));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator('[data-testid="listed-count"]').innerText(), "230 篇"));
  await page.getByRole("button", { name: "全選符合條件" }).click();
  await eventually(async () => assert.equal(await checkedCount(page), "已選 230 篇"));
  assert.ok(page.requests.some((r) => r.url.includes("offset=200")));

  // A new search unchecks them; the list's export carries the search and the sort.
  await page.getByLabel("搜尋標題、摘要、作者、關鍵詞").fill("adherence");
  await eventually(async () => assert.equal(await page.locator('[data-testid="checked-count"]').count(), 0));
  await page.getByLabel("排序方式").selectOption("year");
  await page.getByRole("button", { name: "匯出", exact: true }).click();
  const file = await download(page, () => page.getByRole("button", { name: "匯出列表" }).click());
  assert.deepEqual(file.body, { q: "adherence", sort: "year", format: "bibtex" });
  assert.match(file.name, /\.bib$/);
  assert.equal(file.text.match(/^@article\{/gm).length, 230);
}, { needs: ["export"] });

test("bulk: a shift-click from the first to the last of 500 rows checks all 500, fetched or not; their export downloads, and a failing one is told in the page", async (ctx) => {
  const backend = await ctx.backend();
  const refs = Array.from({ length: 500 }, (_, i) => generated(i));
  backend.seed(refs);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator('[data-testid="listed-count"]').innerText(), "500 篇"));
  await checks(page).nth(0).click();
  await page.locator(".reference-list").evaluate((list) => {
    list.scrollTop = list.scrollHeight;
  });
  // Newest first: the first seeded is the last row.
  await page.getByLabel(`勾選 ${refs[0].title}`, { exact: true }).click({ modifiers: ["Shift"] });
  await eventually(async () => assert.equal(await checkedCount(page), "已選 500 篇"));
  // The rows between were never fetched: the backend named them.
  assert.ok(!page.requests.some((r) => r.url.includes("offset=200")));
  assert.ok(page.requests.some((r) => r.url.includes("/references/ids?")));

  await page.getByRole("button", { name: "匯出", exact: true }).click();
  await page.getByLabel("匯出格式").selectOption("csl-json");
  const file = await download(page, () => page.getByRole("button", { name: "匯出所選" }).click());
  assert.equal(file.body.ids.length, 500);
  assert.equal(JSON.parse(file.text).length, 500);

  // One of them deleted elsewhere: the export fails, and the page says so and stays.
  await fetch(`${backend.url}/references/${refs[7].id}`, { method: "DELETE" });
  const address = page.url();
  await page.getByRole("button", { name: "匯出", exact: true }).click();
  await page.getByRole("button", { name: "匯出所選" }).click();
  await eventually(async () => assert.match(await page.locator(".error-box").innerText(), /找不到這篇文獻/));
  assert.equal(page.url(), address);
  assert.equal(await checkedCount(page), "已選 500 篇");
}, { needs: ["export"] });
