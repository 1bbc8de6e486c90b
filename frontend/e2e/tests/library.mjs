// The library view: rows and their display rules, counters, facets, chips, search and failures.
import { generated, referenceId } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { holdReplies } from "../hold.mjs";

export const rows = (page) => page.locator(".reference-row");
export const text = (page, selector) => page.locator(selector).innerText();

// Opens the page on a seeded backend and waits for the first list.
export async function seededPage(ctx, references, options = {}) {
  const backend = await ctx.backend();
  backend.seed(references);
  const page = await ctx.open({ backendUrl: backend.url, ...options });
  await eventually(async () => assert.equal(await rows(page).count(), references.length));
  return { backend, page };
}

export function listRequests(page, backend) {
  return page.requests.filter((r) => r.url.startsWith(`${backend.url}/references`) && !r.url.includes("/references/"));
}

// The list query of a list request, less its page.
const queryOf = (request) => {
  const params = new URL(request.url).searchParams;
  params.delete("limit");
  params.delete("offset");
  return params.toString();
};

const THREE = [
  { ...generated(0), title: "Five authors", authors: ["A1", "A2", "A3", "A4", "A5"], year: 2019, chunks: 3, created_at: "2024-01-03T00:00:00+00:00", keywords: ["k1", "k2", "k3", "k4", "k5"], study_type_category: "rct" },
  { ...generated(1), title: "", authors: [], year: null, abstract: "", chunks: 2, created_at: "2024-01-02T00:00:00+00:00", keywords: [], study_type_category: "unknown_key" },
  { ...generated(2), title: "Two authors", authors: ["B1", "B2"], year: 2021, chunks: 0, created_at: "2024-01-01T00:00:00+00:00", keywords: ["k1"], study_type_category: "cohort" },
];

test("rows follow the reply's order and the display rules; the counters show the library's totals", async (ctx) => {
  const { page } = await seededPage(ctx, THREE);
  assert.deepEqual(await rows(page).locator(".row-title").allInnerTexts(), ["Five authors", "未命名文獻", "Two authors"]);
  const cells = await Promise.all([".row-author", ".row-year", ".row-category"].map((c) => rows(page).locator(c).allInnerTexts()));
  assert.deepEqual(cells, [
    ["A1 et al.", "未列作者", "B1 et al."],
    ["2019", "n.d.", "2021"],
    ["RCT", "其他", "世代研究"],
  ]);
  assert.deepEqual(await rows(page).locator(".row-journal").allInnerTexts(), ["Journal of Tests", "Journal of Tests", "Journal of Tests"]);
  assert.equal(await text(page, ".list-header"), "3 筆結果");
  assert.equal(await text(page, '[data-testid="listed-count"]'), "3 篇");
  await eventually(async () => assert.equal(await text(page, '[data-testid="listed-chunks"]'), "5 個切塊"));
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["全部文獻"]);
  // The first listed reference is selected automatically.
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Five authors"));
});

test("facets toggle their filters; chips, counters and the list follow; 清除篩選 empties the search too", async (ctx) => {
  const { page, backend } = await seededPage(ctx, THREE);
  const facets = page.locator(".filter-panel");
  await eventually(async () => assert.equal(await facets.locator(".facet-group").nth(0).locator(".facet-item").count(), 7));
  assert.deepEqual((await facets.locator(".facet-group").nth(2).locator(".facet-name").allInnerTexts()).sort(), ["RCT", "世代研究", "其他"].sort());

  await facets.getByRole("button", { name: /^B1/ }).click();
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["作者：B1", "清除篩選"]);
  // The counters are the library's, whatever the filters.
  assert.equal(await text(page, '[data-testid="listed-count"]'), "3 篇");
  assert.equal(await text(page, '[data-testid="listed-chunks"]'), "5 個切塊");
  assert.equal(await facets.locator(".facet-item.active").count(), 1);

  await facets.locator(".facet-group").nth(3).getByRole("button", { name: /^k1/ }).click();
  await eventually(async () => assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["作者：B1", "關鍵詞：k1", "清除篩選"]));
  await facets.locator(".facet-group").nth(3).getByRole("button", { name: /^k1/ }).click();
  await eventually(async () => assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["作者：B1", "清除篩選"]));
  await facets.getByRole("button", { name: /^B1/ }).click();
  await eventually(async () => assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["全部文獻"]));

  await facets.locator("select").nth(0).selectOption("2019");
  await facets.locator(".facet-group").nth(2).getByRole("button", { name: /^RCT/ }).click();
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("Five");
  await eventually(async () => assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["年份：2019～最新", "研究類型：RCT", "清除篩選"]));
  await eventually(() => assert.ok(listRequests(page, backend).some((r) => queryOf(r) === "q=Five&year_min=2019&study_type=rct")));
  await page.getByRole("button", { name: "清除篩選" }).click();
  assert.equal(await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").inputValue(), "");
  await eventually(async () => assert.equal(await rows(page).count(), 3));
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["全部文獻"]);
});

// Text queries also rank stored chunks by meaning; seeded chunks carry placeholder vectors, not
// the model's, so the seeded libraries searched by text here hold no chunks.
const WITHOUT_CHUNKS = (refs) => refs.map((r) => ({ ...r, chunks: 0 }));

test("typing sends one list request 180 ms after the last key; blank search sends no q", async (ctx) => {
  const { page, backend } = await seededPage(ctx, WITHOUT_CHUNKS(THREE));
  await page.waitForTimeout(300);
  const before = listRequests(page, backend).length;
  const search = page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞");
  await search.pressSequentially("Two", { delay: 40 });
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  await page.waitForTimeout(300);
  const sent = listRequests(page, backend).slice(before);
  assert.deepEqual(sent.map((r) => new URL(r.url).search), ["?q=Two&limit=100&offset=0"]);
  assert.equal(await page.getByRole("button", { name: "清除搜尋" }).count(), 1);

  await search.fill("   ");
  await eventually(async () => assert.equal(await rows(page).count(), 3));
  assert.equal(queryOf(listRequests(page, backend).at(-1)), "");
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["全部文獻"]);
  await page.getByRole("button", { name: "清除搜尋" }).click();
  assert.equal(await search.inputValue(), "");
});

test("filters that match nothing say so, keep the library's count and clear in one click; a reversed year range is pointed out", async (ctx) => {
  const { page, backend } = await seededPage(ctx, THREE);
  const empty = page.locator(".reference-list-panel .empty-state");
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("nothing like this");
  await eventually(async () => assert.match(await empty.innerText(), /^沒有符合條件的文獻\s+文獻庫的 3 篇文獻都不符合目前的搜尋與篩選。\s+清除篩選$/));
  assert.equal(await text(page, ".list-header"), "0 筆結果");
  assert.equal(await text(page, '[data-testid="listed-count"]'), "3 篇");
  await empty.getByRole("button", { name: "清除篩選" }).click();
  await eventually(async () => assert.equal(await rows(page).count(), 3));
  assert.equal(await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").inputValue(), "");

  const selects = page.locator(".year-range select");
  assert.deepEqual(await selects.nth(0).locator("option").allInnerTexts(), ["最早", "2019", "2021"]);
  assert.deepEqual(await selects.nth(1).locator("option").allInnerTexts(), ["最新", "2021", "2019"]);
  await selects.nth(0).selectOption("2021");
  await selects.nth(1).selectOption("2019");
  await eventually(async () => assert.equal(await empty.count(), 1));
  assert.ok(listRequests(page, backend).some((r) => queryOf(r) === "year_min=2021&year_max=2019"));
  assert.match(await empty.innerText(), /^沒有符合條件的文獻\s+起始年份（2021）晚於結束年份（2019），沒有文獻能符合。/);
  assert.equal(await page.locator(".filter-panel .field-problem").innerText(), "起始年份晚於結束年份");
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["年份：2021～2019", "清除篩選"]);
  assert.equal(await text(page, '[data-testid="listed-count"]'), "3 篇");
  await selects.nth(1).selectOption("");
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  assert.equal(await page.locator(".filter-panel .field-problem").count(), 0);
});

test("an empty library shows 0 results, the empty states and no selection", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(() => assert.ok(listRequests(page, backend).length >= 1));
  await eventually(async () => assert.equal(await text(page, ".list-header"), "0 筆結果"));
  assert.equal(await page.locator(".reference-list-panel .empty-state").count(), 1);
  assert.match(await text(page, ".detail-empty"), /尚未選取文獻\s+從列表選一篇文獻查看資訊層與 APA。/);
  for (const group of await page.locator(".facet-group").all()) assert.match(await group.innerText(), /尚無資料/);
  assert.match(await text(page, ".queue-panel"), /^匯入佇列\s+尚無匯入任務$/);
});

test("a late list or facets reply never replaces a newer one", async (ctx) => {
  const { page, backend } = await seededPage(ctx, THREE);
  const facets = page.locator(".filter-panel");
  await eventually(async () => assert.equal(await facets.getByRole("button", { name: /^B1/ }).count(), 1));
  // The list and facets replies of the next refresh reach the page only when released.
  const loads = (url) => url.origin === backend.url && (url.pathname === "/references" || url.pathname === "/index");
  const { held, release } = await holdReplies(page, loads, 2);
  await page.getByRole("button", { name: "重新整理" }).click();
  await eventually(() => assert.equal(held.length, 2));

  // Newer loads: a filter, and a refresh after a reference by a new author was added.
  backend.seed([{ ...generated(7), authors: ["C1"] }]);
  await facets.getByRole("button", { name: /^B1/ }).click();
  await page.getByRole("button", { name: "重新整理" }).click();
  await eventually(async () => assert.equal(await facets.getByRole("button", { name: /^C1/ }).count(), 1));
  await eventually(async () => assert.deepEqual(await rows(page).locator(".row-title").allInnerTexts(), ["Two authors"]));
  release();
  await page.waitForTimeout(500);
  assert.deepEqual(await rows(page).locator(".row-title").allInnerTexts(), ["Two authors"]);
  assert.deepEqual(await page.locator(".active-filters .chip").allInnerTexts(), ["作者：B1", "清除篩選"]);
  assert.equal(await text(page, '[data-testid="listed-count"]'), "4 篇");
  assert.equal(await facets.getByRole("button", { name: /^C1/ }).count(), 1);
});

test("a failed list load keeps the rows and says the backend cannot be reached, the platform's words under 詳細", async (ctx) => {
  const { page, backend } = await seededPage(ctx, THREE);
  const port = backend.port;
  await backend.stop();
  await page.getByRole("button", { name: "重新整理" }).click();
  await eventually(async () => assert.equal(await text(page, ".error-box .message-text > span"), "無法連線到本機後端，請稍後再試"));
  await page.locator(".error-box summary").click();
  assert.equal(await text(page, ".error-box .message-detail-text"), "Failed to fetch");
  assert.equal(await rows(page).count(), 3);
  const again = await ctx.backend({ port });
  again.seed([generated(9)]);
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("Study 9");
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  assert.equal(await page.locator(".error-box").count(), 0, "the next list load clears the error");
});

test("a list reply refused by the backend says the library could not be read, the backend's detail under 詳細", async (ctx) => {
  const { page, backend } = await seededPage(ctx, THREE);
  // The backend refuses a year that is not a number with 422 and a list of problems.
  const reply = await fetch(`${backend.url}/references?year_min=abc`, { headers: { Origin: ctx.origin } });
  assert.equal(reply.status, 422);
  await page.locator(".year-range select").nth(0).evaluate((select) => {
    const option = document.createElement("option");
    option.value = "abc";
    option.textContent = "abc";
    select.appendChild(option);
  });
  await page.locator(".year-range select").nth(0).selectOption("abc");
  await eventually(async () => assert.equal(await text(page, ".error-box .message-text > span"), "讀取文獻庫失敗"));
  await page.locator(".error-box summary").click();
  assert.match(await text(page, ".error-box .message-detail-text"), /year_min/);
  assert.equal(await rows(page).count(), 3);
});

export { referenceId };

test("the keyboard reaches every control: tabs switch with the arrow keys, rows select with Enter", async (ctx) => {
  const { page } = await seededPage(ctx, THREE);
  const tablist = page.getByRole("tablist", { name: "中欄檢視" });
  assert.equal(await tablist.count(), 1);
  await page.getByRole("tab", { name: "文獻" }).focus();
  await page.keyboard.press("ArrowRight");
  assert.equal(await page.getByRole("tab", { name: "問答" }).getAttribute("aria-selected"), "true");
  assert.equal(await page.locator(".middle-tabs .active").innerText(), "問答");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "問答");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await page.getByRole("tab", { name: "文獻" }).getAttribute("aria-selected"), "true");

  await rows(page).nth(2).focus();
  await page.keyboard.press("Enter");
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Two authors"));
  // Icon-only buttons carry a tooltip and a name.
  assert.equal(await page.getByRole("button", { name: "重新整理" }).getAttribute("title"), "重新整理");
  assert.equal(await page.getByRole("region", { name: "索引層" }).count(), 1);
  assert.equal(await page.getByRole("region", { name: "匯入進度" }).count(), 1);
});

// A library of 450: titles and first authors run against the order of addition, every 50th has no
// year and no author.
const LARGE = Array.from({ length: 450 }, (_, i) => ({
  ...generated(i),
  title: `Title ${String(449 - i).padStart(3, "0")}`,
  authors: i % 50 === 7 ? [] : [`Author ${String((i * 7) % 450).padStart(3, "0")}`],
  year: i % 50 === 7 ? null : 2000 + (i % 20),
}));
const pagesAsked = (page, backend) => listRequests(page, backend).map((r) => Number(new URL(r.url).searchParams.get("offset")) / 100);
const titles = (page) => rows(page).locator(".row-title").allInnerTexts();

test("a large library is fetched a page at a time as the list scrolls; only rows near the view are drawn", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(LARGE);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await text(page, ".list-header"), "450 筆結果"));
  assert.equal(await text(page, '[data-testid="listed-count"]'), "450 篇");
  assert.deepEqual(pagesAsked(page, backend), [0]);
  assert.ok((await rows(page).count()) < 40, "rows drawn");
  assert.equal((await titles(page))[0], "Title 000", "newest first");
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Title 000"));

  // To the end: the last page and the one the margin above the view reaches are fetched, the pages
  // between are not.
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await eventually(async () => assert.equal((await titles(page)).at(-1), "Title 449"));
  assert.deepEqual(pagesAsked(page, backend).sort(), [0, 3, 4]);
  assert.ok((await rows(page).count()) < 40);
  // The automatic selection and the counters stay as the pages arrive.
  assert.equal(await text(page, '[data-testid="listed-count"]'), "450 篇");
  assert.equal(await page.locator(".reference-row.selected").count(), 0);
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = 0));
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Title 000"));

  // The middle, scrolled to in one jump, shows placeholders until its page arrives.
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = el.scrollHeight / 2));
  await eventually(async () => assert.ok((await titles(page)).includes("Title 225")));
  assert.deepEqual(pagesAsked(page, backend).sort(), [0, 1, 2, 3, 4]);
  assert.equal(await page.locator(".row-placeholder").count(), 0);
});

test("the sort orders and their direction ask the backend and start from the top; the selection stays", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(LARGE);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal((await titles(page))[0], "Title 000"));
  await rows(page).nth(2).click();
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = 3000));
  await eventually(async () => assert.ok(pagesAsked(page, backend).length >= 1));

  const sort = page.getByLabel("排序方式");
  assert.deepEqual(await sort.locator("option").allInnerTexts(), ["加入時間", "年份", "標題", "第一作者"]);
  await sort.selectOption("title");
  await eventually(async () => assert.equal((await titles(page))[0], "Title 000"));
  assert.equal(queryOf(listRequests(page, backend).at(-1)), "sort=title");
  assert.equal(await page.locator(".reference-list").evaluate((el) => el.scrollTop), 0);
  assert.equal(await page.getByRole("button", { name: "遞增" }).count(), 1);

  await page.getByRole("button", { name: "遞增" }).click();
  await eventually(async () => assert.equal((await titles(page))[0], "Title 449"));
  assert.equal(queryOf(listRequests(page, backend).at(-1)), "sort=title&order=desc");

  // By first author, ascending: references without an author come last.
  await sort.selectOption("first_author");
  const firstAuthors = async () => Promise.all([0, 1].map((i) => rows(page).nth(i).locator(".row-author").innerText()));
  await eventually(async () => assert.deepEqual(await firstAuthors(), ["Author 000", "Author 001"]));
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = el.scrollHeight));
  await eventually(async () => assert.equal(await rows(page).last().locator(".row-author").innerText(), "未列作者"));
  assert.equal(await text(page, ".list-header"), "450 筆結果");
  // The reference chosen before the sorts is still the one shown.
  assert.equal(await page.locator(".reference-detail h2").innerText(), "Title 002");
  // A filter keeps the sort.
  await page.locator(".filter-panel .year-range select").nth(0).selectOption("2019");
  await eventually(() => assert.equal(queryOf(listRequests(page, backend).at(-1)), "year_min=2019&sort=first_author"));
  await eventually(async () => assert.equal(await text(page, ".list-header"), "22 筆結果"));
}, { needs: ["apa"] });

test("arrow keys move the selection through the list, across pages, and keep the row in view", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed(LARGE);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal((await titles(page))[0], "Title 000"));
  await page.locator(".reference-list").evaluate((el) => (el.scrollTop = 98 * 30));
  await eventually(async () => assert.ok((await titles(page)).includes("Title 099")));
  await page.getByRole("button", { name: /Title 098/ }).click();
  // Once the next page has arrived, three rows down crosses into it.
  await eventually(async () => assert.ok((await titles(page)).includes("Title 101")));
  for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Title 101"));
  assert.equal(await page.evaluate(() => document.activeElement.querySelector(".row-title")?.textContent), "Title 101");
  const inView = await page.locator(".reference-row.selected").evaluate((row) => {
    const box = row.closest(".reference-list").getBoundingClientRect();
    const r = row.getBoundingClientRect();
    return r.top >= box.top && r.bottom <= box.bottom;
  });
  assert.ok(inView);
  await page.keyboard.press("ArrowUp");
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Title 100"));
});
