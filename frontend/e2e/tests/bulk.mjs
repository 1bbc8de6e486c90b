// Checked references and bulk actions: shift-click ranges, the APA reference list to the clipboard
// (text and HTML), exports of the checked ones and of the filtered list, one confirmed delete, and
// checking every reference the filters match across pages.
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { rows, seededPage } from "./library.mjs";

const checks = (page) => page.locator(".row-check");
const checkedCount = (page) => page.locator('[data-testid="checked-count"]').innerText();

// Triggers a download and answers its address and suggested file name.
async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent("download"), click()]);
  return { url: new URL(file.url()), name: file.suggestedFilename() };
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
  assert.deepEqual([file.url.searchParams.get("format"), file.url.searchParams.get("ids")], ["ris", ids.join(",")]);
  assert.match(file.name, /\.ris$/);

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
  assert.deepEqual(
    [file.url.searchParams.get("q"), file.url.searchParams.get("sort"), file.url.searchParams.get("format"), file.url.searchParams.get("ids")],
    ["adherence", "year", "bibtex", null],
  );
  assert.match(file.name, /\.bib$/);
}, { needs: ["export"] });
