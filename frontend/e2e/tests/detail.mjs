// The detail panel: loading, the card, APA review and copy, delete with its confirmation.
import { execFileSync } from "node:child_process";
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { holdReplies } from "../hold.mjs";
import { rows, seededPage, text } from "./library.mjs";

const NEEDS = { needs: ["apa"] };
const card = (page) => page.locator(".reference-detail");

async function apaOf(backend, id) {
  return (await (await fetch(`${backend.url}/references/${id}/apa`)).json()).apa;
}

const FULL = {
  ...generated(1),
  title: "Texting and adherence",
  authors: ["Lee A", "Chen B", "Wu C", "Lin D"],
  year: 2019,
  journal: "BMJ",
  doi: "",
  study_type: "",
  study_type_category: "rct",
  keywords: ["adherence", "SMS"],
  key_findings: ["Adherence improved.", "No harm."],
  created_at: "2024-03-05T20:30:00+00:00",
  fulltext: "Line one\nLine two",
  chunks: 4,
};
const BARE = { ...generated(2), title: "", authors: [], year: null, journal: "", abstract: "", keywords: [], key_findings: [], fulltext: "", created_at: "2024-01-01T00:00:00+00:00" };

test("selecting a reference shows 讀取詳情, then the card with the unreviewed APA text", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL, BARE]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence"));
  await page.evaluate(() => {
    window.__views = [];
    const panel = document.querySelector(".detail-panel");
    new MutationObserver(() => window.__views.push(panel.firstElementChild?.className)).observe(panel, { childList: true });
  });
  await rows(page).nth(1).click();
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "未命名文獻"));
  assert.deepEqual(await page.evaluate(() => window.__views), ["detail-loading", "reference-detail"]);
  assert.equal(await card(page).locator(".apa-text").innerText(), await apaOf(backend, BARE.id));
  assert.equal(await card(page).locator(".detail-authors").innerText(), "未列作者");
  assert.deepEqual(await card(page).locator(".chips .chip").allInnerTexts(), ["—"]);
  const sections = await card(page).locator(".text-section").allInnerTexts();
  assert.deepEqual(sections.map((s) => s.split("\n").filter(Boolean)[1]), ["—", "—", "—", (await apaOf(backend, BARE.id)).split("\n")[0], "—"]);

  await rows(page).nth(0).click();
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence"));
  assert.equal(await card(page).locator(".eyebrow").innerText(), "INFORMATION LAYER");
  assert.equal(await card(page).locator(".detail-authors").innerText(), "Lee A, Chen B, Wu C 等");
  const facts = await card(page).locator(".meta-cell").allInnerTexts();
  const date = new Intl.DateTimeFormat("zh-TW", { year: "numeric", month: "2-digit", day: "2-digit" }).format(new Date(FULL.created_at));
  assert.deepEqual(facts.map((f) => f.split("\n")), [
    ["期刊", "BMJ"],
    ["年份", "2019"],
    ["DOI", "—"],
    ["研究主類", "RCT"],
    ["研究類型", "—"],
    ["向量切塊", "4"],
    ["建立時間", date],
  ]);
  assert.deepEqual(await card(page).locator(".chips .chip").allInnerTexts(), ["adherence", "SMS"]);
  assert.deepEqual(await card(page).locator(".findings li").allInnerTexts(), ["Adherence improved.", "No harm."]);
  assert.equal(await card(page).locator(".fulltext-preview").innerText(), "Line one\nLine two");
  assert.equal(await card(page).locator(".apa-text").innerText(), await apaOf(backend, FULL.id));
  assert.equal(await page.locator(".error-box").count(), 0);
}, NEEDS);

test("a reference that no longer exists is reported in the user's words, the backend's under 詳細, and the shown card stays", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL, BARE]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence"));
  execFileSync("sqlite3", [backend.dbPath, `DELETE FROM "references" WHERE id = '${BARE.id}';`]);
  await rows(page).nth(1).click();
  await eventually(async () => assert.equal(await text(page, ".error-box .message-text > span"), "找不到這篇文獻，可能已被刪除"));
  await page.locator(".error-box summary").click();
  assert.equal(await text(page, ".error-box .message-detail-text"), "Reference not found.");
  assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence");
  assert.ok((await rows(page).nth(1).getAttribute("class")).split(" ").includes("selected"));
}, NEEDS);

test("APA copy reviews, shows and copies the text, then returns to 複製 APA", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL]);
  const button = card(page).locator(".detail-actions button").first();
  await eventually(async () => assert.equal(await button.innerText(), "複製 APA"));
  await page.evaluate(() => navigator.clipboard.writeText("before"));
  const labels = page.evaluate(
    () =>
      new Promise((ok) => {
        const seen = [];
        const b = document.querySelector(".detail-actions button");
        new MutationObserver(() => {
          if (seen.at(-1) !== b.textContent) seen.push(b.textContent);
          if (seen.length === 3) ok(seen);
        }).observe(b, { subtree: true, childList: true, characterData: true });
      }),
  );
  const started = Date.now();
  await button.click();
  assert.deepEqual(await labels, ["校稿中", "已複製", "複製 APA"]);
  assert.ok(Date.now() - started >= 1700, "copied for 1800 ms");
  const reviewed = (await (await fetch(`${backend.url}/references/${FULL.id}/apa?review=true`)).json()).apa;
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), reviewed);
  assert.equal(await card(page).locator(".apa-text").innerText(), reviewed);
  assert.ok(page.requests.some((r) => r.url === `${backend.url}/references/${FULL.id}/apa?review=true`));
}, NEEDS);

test("a slow APA review changes only the card it was asked for", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL, BARE]);
  const button = card(page).locator(".detail-actions button").first();
  await eventually(async () => assert.equal(await button.innerText(), "複製 APA"));
  const { held, release } = await holdReplies(page, (url) => url.pathname === `/references/${FULL.id}/apa` && url.search === "?review=true", 1);
  await button.click();
  await eventually(() => assert.equal(held.length, 1));
  await rows(page).nth(1).click();
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "未命名文獻"));
  release();
  const reviewed = (await (await fetch(`${backend.url}/references/${FULL.id}/apa?review=true`)).json()).apa;
  await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), reviewed));
  assert.equal(await card(page).locator(".apa-text").innerText(), await apaOf(backend, BARE.id));
  assert.equal(await button.innerText(), "複製 APA");
}, NEEDS);

test("a refused clipboard gives 複製失敗 while the APA section shows the reply", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL]);
  const button = card(page).locator(".detail-actions button").first();
  await eventually(async () => assert.equal(await button.innerText(), "複製 APA"));
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
  });
  await button.click();
  await eventually(async () => assert.equal(await button.innerText(), "複製失敗"));
  const reviewed = (await (await fetch(`${backend.url}/references/${FULL.id}/apa?review=true`)).json()).apa;
  assert.equal(await card(page).locator(".apa-text").innerText(), reviewed);
  await page.waitForTimeout(2000);
  assert.equal(await button.innerText(), "複製失敗", "the error stays until the next click");
}, NEEDS);

test("without the clipboard service the copy goes through an off-screen field", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [FULL]);
  const button = card(page).locator(".detail-actions button").first();
  await eventually(async () => assert.equal(await button.innerText(), "複製 APA"));
  await page.evaluate(() => {
    window.__copied = [];
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    document.addEventListener("copy", () => window.__copied.push(document.activeElement.value));
  });
  await button.click();
  await eventually(async () => assert.equal(await button.innerText(), "已複製"));
  const reviewed = (await (await fetch(`${backend.url}/references/${FULL.id}/apa?review=true`)).json()).apa;
  assert.deepEqual(await page.evaluate(() => window.__copied), [reviewed]);
  assert.equal(await page.locator("textarea[readonly]").count(), 0, "the field is removed again");
}, NEEDS);

test("delete asks first; declining sends nothing; deleting selects the new first entry after the reload", async (ctx) => {
  const first = { ...FULL, id: generated(5).id, title: "Newest", created_at: "2024-05-01T00:00:00+00:00" };
  const { page, backend } = await seededPage(ctx, [first, FULL]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Newest"));
  const questions = [];
  page.once("dialog", (d) => {
    questions.push(d.message());
    d.dismiss();
  });
  await page.getByTitle("刪除文獻").click();
  await page.waitForTimeout(300);
  assert.deepEqual(questions, ["刪除「Newest」？"]);
  assert.equal(page.requests.filter((r) => r.method === "DELETE").length, 0);

  page.once("dialog", (d) => d.accept());
  await page.getByTitle("刪除文獻").click();
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence"));
  assert.equal(page.requests.filter((r) => r.method === "DELETE")[0].url, `${backend.url}/references/${first.id}`);
  // The deleted reference was never selected again.
  assert.equal(page.requests.filter((r) => r.url === `${backend.url}/references/${first.id}` && r.method === "GET").length, 1);

  page.once("dialog", (d) => d.accept());
  await page.getByTitle("刪除文獻").click();
  await eventually(async () => assert.equal(await text(page, ".list-header"), "0 筆結果"));
  await eventually(async () => assert.equal(await page.locator(".detail-empty").count(), 1));
}, NEEDS);

test("an untitled reference is confirmed by its id", async (ctx) => {
  const { page } = await seededPage(ctx, [BARE]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "未命名文獻"));
  const question = new Promise((ok) =>
    page.once("dialog", (d) => {
      ok(d.message());
      d.dismiss();
    }),
  );
  await page.getByTitle("刪除文獻").click();
  assert.equal(await question, `刪除「${BARE.id}」？`);
}, NEEDS);

test("filtering the list down to nothing keeps the shown reference selected", async (ctx) => {
  // No chunks: a text query would also rank them by meaning, and seeded chunks carry placeholder vectors.
  const { page } = await seededPage(ctx, [{ ...FULL, chunks: 0 }, BARE]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence"));
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("nothing matches this");
  await eventually(async () => assert.equal(await text(page, ".list-header"), "0 筆結果"));
  await page.waitForTimeout(300);
  assert.equal(await card(page).locator("h2").innerText(), "Texting and adherence");
  await page.getByRole("button", { name: "清除搜尋" }).click();
  await eventually(async () => assert.equal(await rows(page).count(), 2));
  assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Texting and adherence");
}, NEEDS);
