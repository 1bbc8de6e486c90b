// The chat tab: the input rules, the request it sends, failures and the thread.
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { ANSWER_OPENING } from "../messages.mjs";
import { articlePdf } from "../pdf.mjs";
import { seededPage } from "./library.mjs";

const NEEDS = { needs: ["chat"] };
const input = (page) => page.getByPlaceholder("例如：text messaging 對 medication adherence 有什麼效果？");
const send = (page) => page.getByTitle("送出");
const bubbles = (page) => page.locator(".chat-thread .chat-message:not(:has(.loading))");

async function thread(page) {
  return Promise.all(
    (await bubbles(page).all()).map(async (m) => [(await m.getAttribute("class")).replace("chat-message ", ""), await m.locator(".bubble").innerText()]),
  );
}

const chatBodies = (page, backend) => page.requests.filter((r) => r.url === `${backend.url}/chat`).map((r) => JSON.parse(r.body));

// What the backend answers to a chat request, as the page would show it.
async function backendAnswer(backend, body) {
  const reply = await fetch(`${backend.url}/chat`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const json = await reply.json().catch(() => null);
  if (reply.ok) return { answer: json.answer };
  return { error: json && typeof json.detail === "string" ? json.detail : `HTTP ${reply.status}` };
}

test("a blank question cannot be sent; Ctrl+Enter asks, Enter alone breaks the line", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [generated(1)]);
  await page.getByRole("tab", { name: "問答" }).click();
  assert.match(await page.locator(".chat-empty").innerText(), /問庫內問題會回帶引用；庫外問題應回「資訊不足」。/);
  await input(page).fill("   ");
  assert.equal(await send(page).isDisabled(), true);
  await input(page).press("Control+Enter");
  await input(page).fill("first line");
  await input(page).press("Enter");
  await input(page).pressSequentially("second line");
  assert.equal(await input(page).inputValue(), "first line\nsecond line");
  assert.equal(chatBodies(page, backend).length, 0);
  await input(page).press("Control+Enter");
  await eventually(() => assert.equal(chatBodies(page, backend).length, 1));
  assert.equal(await input(page).inputValue(), "");
  assert.equal(chatBodies(page, backend)[0].question, "first line\nsecond line");
}, NEEDS);

test("Ctrl+Enter does not ask while an input method is composing", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [generated(1)]);
  await page.getByRole("tab", { name: "問答" }).click();
  await input(page).fill("血壓");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.imeSetComposition", { text: "ㄘㄜˋ", selectionStart: 3, selectionEnd: 3 });
  await page.keyboard.press("Control+Enter");
  await page.waitForTimeout(300);
  assert.equal(chatBodies(page, backend).length, 0);
  await cdp.send("Input.insertText", { text: "測" });
  await page.keyboard.press("Control+Enter");
  await eventually(() => assert.equal(chatBodies(page, backend).length, 1));
  assert.equal(chatBodies(page, backend)[0].question, "血壓測");
}, NEEDS);

test("each question carries the history, top_k and the library's filters but never the search text", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [{ ...generated(1), authors: ["Lee A"], year: 2019 }]);
  const expected = await backendAnswer(backend, { question: "Does texting help?", history: [], top_k: 10, filters: {} });
  await page.locator(".filter-panel").getByRole("button", { name: /^Lee A/ }).click();
  await page.locator(".year-range select").nth(0).selectOption("2019");
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("texting");
  await page.getByRole("tab", { name: "問答" }).click();
  for (const question of ["  Does texting help? ", "And for how long?"]) {
    await input(page).fill(question);
    await send(page).click();
    await eventually(async () => assert.equal(await page.locator(".bubble.loading").count(), 0));
  }
  const [first, second] = chatBodies(page, backend);
  assert.deepEqual(first, { question: "Does texting help?", history: [], top_k: 10, filters: { author: "Lee A", year_min: "2019" } });
  const notice = expected.error ? `資訊不足：${expected.error}` : expected.answer;
  assert.deepEqual(second.history, [
    { role: "user", content: "Does texting help?" },
    { role: "assistant", content: notice },
  ]);
  assert.deepEqual((await thread(page)).slice(0, 2), [
    ["user", "Does texting help?"],
    ["assistant", notice],
  ]);
  if (expected.error) assert.equal(await page.locator(".chat-error").innerText(), expected.error);
  // Switching tabs keeps the thread.
  await page.getByRole("tab", { name: "文獻" }).click();
  await page.getByRole("tab", { name: "問答" }).click();
  assert.equal((await thread(page)).length, 4);
}, NEEDS);

test("with the backend down the error line shows the platform's message and the thread a notice", async (ctx) => {
  const page = await ctx.open();
  await page.getByRole("tab", { name: "問答" }).click();
  await input(page).fill("Anything?");
  await send(page).click();
  await eventually(async () => assert.equal(await page.locator(".chat-error").innerText(), "Failed to fetch"));
  assert.deepEqual(await thread(page), [
    ["user", "Anything?"],
    ["assistant", "資訊不足：Failed to fetch"],
  ]);
  assert.equal(await page.locator(".citation-card").count(), 0);
  // The next question may be asked at once; its history holds the notice.
  await input(page).fill("Again?");
  assert.equal(await send(page).isDisabled(), false);
  await send(page).click();
  await eventually(async () => assert.equal((await thread(page)).length, 4));
  const bodies = page.requests.filter((r) => r.url.endsWith("/chat")).map((r) => JSON.parse(r.body));
  assert.deepEqual(bodies[1].history.at(-1), { role: "assistant", content: "資訊不足：Failed to fetch" });
});

// The pages of a citation card: those of its reference's first source cited in the answer.
function cardPlace(reply, citation) {
  for (const [, n] of reply.answer.matchAll(/\[(\d+)\]/g)) {
    const source = reply.used_chunks.find((s) => s.source_number === Number(n));
    if (source?.reference_id !== citation.reference_id) continue;
    if (source.page_start === null || source.page_start === undefined) break;
    return source.page_end > source.page_start ? `pp. ${source.page_start}–${source.page_end}` : `p. ${source.page_start}`;
  }
  return `chunk ${citation.chunk_index}`;
}

test("an answer shows one card per citation with its pages; a card opens the reader and selects its reference", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  for (const [i, article] of ARTICLES.entries()) await backend.importPdf(`article-${i}.pdf`, articlePdf(article));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), ARTICLES.length));
  const question = "Does text messaging improve medication adherence?";
  const expected = await (
    await fetch(`${backend.url}/chat`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ question, history: [], top_k: 10, filters: {} }) })
  ).json();
  assert.equal(expected.citations.length, 2);

  await page.getByRole("tab", { name: "問答" }).click();
  await input(page).fill(question);
  await send(page).click();
  await eventually(async () => assert.deepEqual(await thread(page), [["user", question], ["assistant", expected.answer]]));
  assert.ok(expected.answer.startsWith(ANSWER_OPENING));
  // Each [n] of the answer is a link to its source.
  assert.deepEqual(await page.locator(".chat-message.assistant .citation-marker").allInnerTexts(), expected.answer.match(/\[\d+\]/g));
  const cards = page.locator(".chat-message.assistant .citation-card");
  assert.deepEqual(
    await cards.evaluateAll((all) => all.map((c) => [...c.children].map((e) => e.textContent))),
    expected.citations.map((c) => [c.title, `${c.authors.join(", ")} · ${c.year} · ${cardPlace(expected, c)}`, c.snippet]),
  );

  // The card of a reference that is not selected: the reader opens on it, the detail panel shows
  // it, and the chat stays.
  const selected = await page.locator(".reference-detail h2").innerText();
  const target = expected.citations.findIndex((c) => c.title !== selected);
  await cards.nth(target).click();
  assert.equal(await page.getByRole("dialog", { name: `閱讀：${expected.citations[target].title}` }).count(), 1);
  assert.equal(await page.getByRole("tab", { name: "問答" }).getAttribute("aria-selected"), "true");
  await eventually(async () => assert.equal(await page.locator(".reference-detail h2").innerText(), expected.citations[target].title));
  await page.getByRole("button", { name: "關閉閱讀器" }).click();
  assert.equal(await page.locator(".reader-dock").count(), 0);
  await page.getByRole("tab", { name: "文獻" }).click();
  assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), expected.citations[target].title);
  await page.getByRole("tab", { name: "問答" }).click();
  assert.deepEqual(await thread(page), [["user", question], ["assistant", expected.answer]]);
  assert.equal(await cards.count(), 2);
}, NEEDS);

test("a quote the sources do not hold carries a quiet note; a quote they hold carries none", async (ctx) => {
  const invented = "adherence doubled within a single week of reminders";
  let held = "";
  let cited = 0;
  const backend = await ctx.backend({
    services: true,
    cite: (sources) => {
      held = sources[0].text.split(/\s+/).slice(20, 28).join(" ");
      cited = sources[0].source_number;
      return `[${cited}]: the article reports “${held}” [${cited}], not “${invented}” [${cited}]`;
    },
  });
  await backend.importPdf("article.pdf", articlePdf(ARTICLES[0]));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), 1));
  await page.getByRole("tab", { name: "問答" }).click();
  await input(page).fill("Does text messaging improve medication adherence?");
  const replied = page.waitForResponse((r) => r.url() === `${backend.url}/chat`);
  await send(page).click();
  const reply = await (await replied).json();
  assert.deepEqual(reply.quotes, [
    { text: held, source: cited, found: true },
    { text: invented, source: cited, found: false },
  ]);
  const notes = page.locator(".chat-message.assistant .quote-notes li");
  await eventually(async () => assert.deepEqual(await notes.allTextContents(), [`「${invented}」未在來源中找到此引文`]));
}, NEEDS);
