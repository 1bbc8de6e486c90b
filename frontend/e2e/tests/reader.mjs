// The reader: a chat source, or a passage the library's search found, opens its article at its page
// with the passage marked; a passage the PDF's text does not hold opens the page unmarked; find
// within the article.
import { writeFileSync } from "node:fs";
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { pagedArticlePdf } from "../pdf.mjs";
import { answerEnded, backendAnswer } from "./chat.mjs";
import { seededPage } from "./library.mjs";

const PASSAGE = [
  "Text messaging improved medication adherence by eighteen per-",
  "cent among adults who received daily reminders over twelve",
  "months, compared with usual care alone in the control group.",
];
const ARTICLE = { title: "Daily text reminders and adherence", authors: ["Lin Mei-Hua"], year: 2022, pageCount: 4, passagePage: 3, passage: PASSAGE };
const QUESTION = "Does text messaging improve medication adherence?";

const dock = (page) => page.locator(".reader-dock");
const marks = (page) => dock(page).locator(".passage-mark");
// Letters only, lower case: how a mark is compared with the passage it stands for.
const letters = (text) => text.toLowerCase().replace(/[\s-]/g, "");

// Imports `pdf` into a backend wired to the services, optionally replaces its stored PDF with
// `served`, and opens a page on it.
async function importedPage(ctx, pdf, served = null) {
  const backend = await ctx.backend({ services: true });
  const imported = await backend.importPdf("article.pdf", pdf);
  if (served) writeFileSync(imported.pdf_path, served);
  const page = await ctx.open({ backendUrl: backend.url, width: 1600 });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), 1));
  return { page, backend };
}

// An imported page (see above) that asks the question in the chat tab. Resolves with the page, the
// reply the page got and the source its first marker cites.
async function askedPage(ctx, pdf, served = null) {
  const { page, backend } = await importedPage(ctx, pdf, served);
  await page.getByRole("tab", { name: "問答" }).click();
  await page.getByLabel("問題").fill(QUESTION);
  await page.getByTitle("送出").click();
  await answerEnded(page);
  const reply = await backendAnswer(backend, QUESTION);
  const cited = Number(/\[(\d+)\]/.exec(reply.answer)[1]);
  const source = reply.used_chunks.find((s) => s.source_number === cited);
  return { page, backend, reply, source };
}

// How the page names a hit's pages.
const pagesOf = (hit) => (hit.page_end > hit.page_start ? `pp. ${hit.page_start}–${hit.page_end}` : `p. ${hit.page_start}`);

// The passage the reader looks for: the source's best-matching span, in code points.
function passageOf(source) {
  const { text, match_start: from, match_end: to } = source;
  return from === null || to === null ? text : Array.from(text).slice(from, to).join("");
}

test("reader: a chat source opens its article at the cited page with the passage marked", async (ctx) => {
  const { page, source } = await askedPage(ctx, pagedArticlePdf(ARTICLE));
  assert.equal(typeof source.page_start, "number", "the source names its page");
  const card = page.locator(".citation-card").first();
  assert.match(await card.locator(".citation-meta").innerText(), new RegExp(` · ${pagesOf(source)}$`));

  await card.click();
  await eventually(async () => assert.ok((await marks(page).count()) > 0), 15000);
  assert.equal(await dock(page).getByLabel("頁碼").inputValue(), String(source.page_start));
  // Every mark lies on the source's pages, and together they read the passage.
  const pages = await marks(page).evaluateAll((all) => all.map((m) => Number(m.closest(".page").dataset.pageNumber)));
  assert.ok(pages.every((p) => p >= source.page_start && p <= source.page_end), `marks on pages ${pages}`);
  assert.equal(letters((await marks(page).allTextContents()).join("")), letters(passageOf(source)));
  // The first mark is in view.
  const [box, view] = await Promise.all([marks(page).first().boundingBox(), dock(page).locator(".reader-scroll").boundingBox()]);
  assert.ok(box.y >= view.y && box.y + box.height <= view.y + view.height, "the mark is in view");
  assert.equal(await page.locator(".reader-note").count(), 0);
  // The chat stays at hand beside the reader; Esc closes it.
  assert.equal(await page.getByRole("tab", { name: "問答" }).getAttribute("aria-selected"), "true");
  await dock(page).getByLabel("頁碼").press("Escape");
  assert.equal(await dock(page).count(), 0);
}, { needs: ["chat"] });

test("reader: a passage found by the library's search opens the reader at its page, marked", async (ctx) => {
  const { page, backend } = await importedPage(ctx, pagedArticlePdf(ARTICLE));
  const searched = page.waitForResponse((r) => r.url() === `${backend.url}/search/semantic`);
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("daily reminders and medication adherence");
  const [hit] = (await (await searched).json()).filter((h) => h.page_start !== null);
  const passage = page.locator(".reference-detail .hit-passage").first();
  await eventually(async () => assert.equal(await passage.locator(".hit-page").innerText(), pagesOf(hit)));
  await passage.click();
  await eventually(async () => assert.ok((await marks(page).count()) > 0), 15000);
  assert.equal(await dock(page).getByLabel("頁碼").inputValue(), String(hit.page_start));
  assert.equal(letters((await marks(page).allTextContents()).join("")), letters(passageOf(hit)));
}, { needs: ["chat"] });

test("reader: a passage the PDF's text does not hold opens its page with nothing marked", async (ctx) => {
  const { page, source } = await askedPage(ctx, pagedArticlePdf(ARTICLE), pagedArticlePdf({ ...ARTICLE, scrambled: true }));
  await page.locator(".chat-message.assistant .citation-marker").first().click();
  await eventually(async () => assert.equal(await page.locator(".reader-note").innerText(), "未能在此頁標出引用段落。"), 15000);
  assert.equal(await dock(page).getByLabel("頁碼").inputValue(), String(source.page_start));
  await eventually(async () => assert.ok((await dock(page).locator(`.page[data-page-number="${source.page_start}"] .textLayer span`).count()) > 0));
  assert.equal(await marks(page).count(), 0);
}, { needs: ["chat"] });

test("reader: find within the article moves to the page that holds the words and marks them", async (ctx) => {
  const reference = generated(1);
  const { page, backend } = await seededPage(ctx, [reference]);
  writeFileSync(`${backend.dataDir}/raw/${reference.id}/paper.pdf`, pagedArticlePdf({ ...ARTICLE, words: { 3: "The zygomatic arch was spared in every case." } }));
  await page.locator(".reference-detail").getByRole("button", { name: "閱讀" }).click();
  await eventually(async () => assert.equal(await dock(page).locator(".reader-page-count").innerText(), "/ 4"), 15000);
  assert.equal(await dock(page).getByLabel("頁碼").inputValue(), "1");
  // The text layer is there to select from.
  await eventually(async () => assert.ok((await dock(page).locator('.page[data-page-number="1"] .textLayer span').count()) > 10));

  const find = dock(page).getByLabel("在文中尋找");
  await find.fill("Zygomatic");
  await find.press("Enter");
  await eventually(async () => assert.equal(await dock(page).locator(".reader-find-count").innerText(), "1 / 1"), 10000);
  await eventually(async () => assert.equal(await dock(page).getByLabel("頁碼").inputValue(), "3"));
  await eventually(async () => assert.equal(await dock(page).locator('.page[data-page-number="3"] .textLayer .highlight.selected').innerText(), "zygomatic"));
  await find.fill("no such words");
  await find.press("Enter");
  await eventually(async () => assert.equal(await dock(page).locator(".reader-find-count").innerText(), "找不到"));
});

test("reader: a stored file pdf.js cannot read is said to be unreadable", async (ctx) => {
  // A seeded reference's stored file is a PDF header and nothing more.
  const { page } = await seededPage(ctx, [generated(2)]);
  await page.locator(".reference-detail").getByRole("button", { name: "閱讀" }).click();
  await eventually(async () => assert.equal(await dock(page).locator(".reader-error").innerText(), "無法讀取這篇文獻的 PDF"), 15000);
  assert.equal(await dock(page).locator(".reader-loading").count(), 0);
});
