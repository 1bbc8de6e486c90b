// The chat tab: the input rules, the request it sends, the streamed answer and its stop, failures,
// the filters' scope line and the thread.
import { join } from "node:path";
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { ANSWER_OPENING } from "../messages.mjs";
import { articlePdf } from "../pdf.mjs";
import { seededPage } from "./library.mjs";

const NEEDS = { needs: ["chat"] };
const input = (page) => page.getByPlaceholder("例如：text messaging 對 medication adherence 有什麼效果？");
const send = (page) => page.getByTitle("送出");
const stop = (page) => page.getByTitle("停止回答");
const bubbles = (page) => page.locator(".chat-thread .chat-message:not(:has(.loading))");

// The thread as [role, text] pairs; a failed answer reads as its failure line.
async function thread(page) {
  return Promise.all(
    (await bubbles(page).all()).map(async (m) => [
      (await m.getAttribute("class")).replace("chat-message ", ""),
      await m.locator(".bubble, .chat-failure .failure-text").first().innerText(),
    ]),
  );
}

// The backend's answer to a question asked with no history or filters, not streamed: the answer
// the page shows once its stream is done.
// The backend's own answer, asked once the search index has embedded every imported chunk, so that
// the page's question, asked after it, meets the same index.
export async function backendAnswer(backend, question) {
  await eventually(async () => {
    const health = await (await fetch(`${backend.url}/health`)).json();
    assert.equal(health.index_status, "ready");
  }, 60000);
  const body = JSON.stringify({ question, history: [], top_k: 10, filters: {} });
  return (await fetch(`${backend.url}/chat`, { method: "POST", headers: { "Content-Type": "application/json" }, body })).json();
}

// Resolves once the page's last answer has ended.
export async function answerEnded(page, timeout = 15000) {
  await eventually(async () => assert.equal(await page.locator(".chat-message.assistant").last().getAttribute("data-status"), null), timeout);
}

async function importArticles(ctx, options = {}) {
  const backend = await ctx.backend({ services: true, ...options });
  for (const [i, article] of ARTICLES.entries()) await backend.importPdf(`article-${i}.pdf`, articlePdf(article));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), ARTICLES.length));
  await page.getByRole("tab", { name: "問答" }).click();
  return { backend, page };
}

const chatBodies = (page, backend) => page.requests.filter((r) => r.url === `${backend.url}/chat`).map((r) => JSON.parse(r.body));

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

test("each question carries top_k and the library's filters but never the search text; the scope line shows the filters until cleared", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [{ ...generated(1), authors: ["Lee A"], year: 2019 }]);
  await page.locator(".filter-panel").getByRole("button", { name: /^Lee A/ }).click();
  await page.locator(".year-range select").nth(0).selectOption("2019");
  await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").fill("texting");
  await page.getByRole("tab", { name: "問答" }).click();
  const scope = page.locator(".chat-scope");
  assert.equal(await scope.innerText(), "僅搜尋：2019 年起、作者 Lee A");
  await input(page).fill("  Does texting help? ");
  await send(page).click();
  await eventually(() => assert.equal(chatBodies(page, backend).length, 1));
  assert.deepEqual(chatBodies(page, backend)[0], { question: "Does texting help?", history: [], top_k: 10, filters: { author: "Lee A", year_min: "2019" }, stream: true });
  await eventually(async () => assert.equal(await send(page).count(), 1));

  await scope.getByRole("button", { name: "清除篩選" }).click();
  assert.equal(await scope.count(), 0);
  await input(page).fill("And for how long?");
  await send(page).click();
  await eventually(() => assert.equal(chatBodies(page, backend).length, 2));
  assert.deepEqual(chatBodies(page, backend)[1].filters, {});
  // The library's search text stays; its filters are gone.
  await page.getByRole("tab", { name: "文獻" }).click();
  assert.equal(await page.getByPlaceholder("搜尋標題、摘要、作者、關鍵詞").inputValue(), "texting");
  assert.equal(await page.locator(".year-range select").nth(0).inputValue(), "");
  // Switching tabs keeps the thread.
  await page.getByRole("tab", { name: "問答" }).click();
  assert.equal((await thread(page)).length, 4);
}, NEEDS);

test("with the backend down the thread shows the failure, the question goes back into the box and out of the history", async (ctx) => {
  const page = await ctx.open();
  await page.getByRole("tab", { name: "問答" }).click();
  await input(page).fill("Anything?");
  await send(page).click();
  await eventually(async () => assert.deepEqual(await thread(page), [["user", "Anything?"], ["assistant", "問答失敗：Failed to fetch"]]));
  assert.equal(await page.locator(".chat-failure").getAttribute("role"), "alert");
  assert.equal(await input(page).inputValue(), "Anything?");
  await input(page).fill("Again?");
  await send(page).click();
  await eventually(async () => assert.equal((await thread(page)).length, 4));
  const bodies = page.requests.filter((r) => r.url.endsWith("/chat")).map((r) => JSON.parse(r.body));
  assert.deepEqual(bodies[1].history, []);
});

test("a model failure is a failure with a retry, never 資訊不足, and stays out of the history", async (ctx) => {
  const { page, backend } = await importArticles(ctx);
  const question = "Does text messaging improve medication adherence?";
  backend.ai.failStatus = 529;
  await input(page).fill(question);
  await send(page).click();
  const failure = page.locator(".chat-failure");
  await eventually(async () => assert.match(await failure.innerText(), /^問答失敗：Chat failed: The model service answered HTTP 529/));
  assert.doesNotMatch(await page.locator(".chat-thread").innerText(), /資訊不足/);
  assert.equal(await input(page).inputValue(), question);
  await page.screenshot({ path: join(ctx.results, "chat-failure-1400.png") });

  backend.ai.failStatus = 0;
  await failure.getByRole("button", { name: "重試" }).click();
  await eventually(async () => assert.equal(await send(page).count(), 1));
  const [[, asked], [, answer]] = await thread(page);
  assert.equal((await thread(page)).length, 2);
  assert.equal(asked, question);
  assert.ok(answer.startsWith(ANSWER_OPENING), answer);
  assert.equal(await input(page).inputValue(), "");

  await input(page).fill("And for how long?");
  await send(page).click();
  await eventually(() => assert.equal(chatBodies(page, backend).length, 3));
  assert.deepEqual(
    chatBodies(page, backend).map((b) => b.history),
    [[], [], [{ role: "user", content: question }, { role: "assistant", content: answer }]],
  );
}, NEEDS);

test("an answer streams in after its numbered sources and ends as the whole answer", async (ctx) => {
  const { page } = await importArticles(ctx, { aiPieceMs: 120 });
  await input(page).fill("Does text messaging improve medication adherence?");
  await send(page).click();
  const answer = page.locator(".chat-message.assistant");
  await eventually(async () => assert.match(await answer.locator(".source-list li").first().innerText(), /^\[1\]/));
  const seen = new Set();
  while ((await answer.getAttribute("data-status")) === "streaming") {
    seen.add(await answer.locator(".bubble:not(.loading)").innerText().catch(() => ""));
    await page.waitForTimeout(40);
  }
  const final = await answer.locator(".bubble").innerText();
  assert.ok(final.startsWith(ANSWER_OPENING), final);
  const parts = [...seen].filter((t) => t && t !== final);
  assert.ok(parts.length >= 2, `parts seen: ${JSON.stringify([...seen])}`);
  for (const part of parts) assert.ok(final.startsWith(part), part);
  assert.equal(await answer.locator(".source-list").count(), 0);
  assert.ok((await answer.locator(".citation-card").count()) > 0);
}, NEEDS);

test("stop ends a streaming answer and its model call; a new question stops the one coming; neither enters the history", async (ctx) => {
  const { page, backend } = await importArticles(ctx, { aiPieceMs: 500 });
  const answers = page.locator(".chat-message.assistant");
  await input(page).fill("Does text messaging improve medication adherence?");
  await send(page).click();
  await eventually(async () => assert.notEqual(await answers.first().locator(".bubble:not(.loading)").count(), 0));
  const stoppedAt = Date.now();
  await stop(page).click();
  assert.equal(await answers.first().getAttribute("data-status"), "stopped");
  assert.match(await answers.first().innerText(), /已停止回答/);
  assert.ok(ANSWER_OPENING.startsWith((await answers.first().locator(".bubble").innerText()).trim()));
  await page.screenshot({ path: join(ctx.results, "chat-stopped-1400.png") });
  await eventually(() => assert.equal(backend.ai.gone, 1), 1500);
  console.log(`  model call freed ${Date.now() - stoppedAt} ms after stop`);
  assert.equal(await send(page).count(), 1);

  await input(page).fill("Does text messaging improve adherence in hypertension?");
  await send(page).click();
  await eventually(async () => assert.equal(await answers.nth(1).getAttribute("data-status"), "streaming"));
  await input(page).fill("How long does text messaging improve medication adherence?");
  await input(page).press("Control+Enter");
  assert.equal(await answers.nth(1).getAttribute("data-status"), "stopped");
  await eventually(() => assert.equal(backend.ai.gone, 2), 1500);
  await answerEnded(page, 10000);
  assert.deepEqual(chatBodies(page, backend).map((b) => b.history), [[], [], []]);
}, NEEDS);

// The source of a citation card: its reference's first source cited in the answer.
function cardSource(reply, citation) {
  for (const [, n] of reply.answer.matchAll(/\[(\d+)\]/g)) {
    const source = reply.used_chunks.find((s) => s.source_number === Number(n));
    if (source?.reference_id === citation.reference_id) return source;
  }
  return null;
}

// A citation card's heading ("[n]" and the title) and pages.
function cardPlace(reply, citation) {
  const source = cardSource(reply, citation);
  if (source?.page_start === null || source?.page_start === undefined) return `chunk ${citation.chunk_index}`;
  return source.page_end > source.page_start ? `pp. ${source.page_start}–${source.page_end}` : `p. ${source.page_start}`;
}

function cardHeading(reply, citation) {
  const source = cardSource(reply, citation);
  return source ? `[${source.source_number}]${citation.title}` : citation.title;
}

test("an answer shows one card per citation with its pages; a card opens the reader and selects its reference", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  for (const [i, article] of ARTICLES.entries()) await backend.importPdf(`article-${i}.pdf`, articlePdf(article));
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), ARTICLES.length));
  const question = "Does text messaging improve medication adherence?";
  const expected = await backendAnswer(backend, question);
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
    expected.citations.map((c) => [cardHeading(expected, c), `${c.authors.join(", ")} · ${c.year} · ${cardPlace(expected, c)}`, c.snippet]),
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
  const question = "Does text messaging improve medication adherence?";
  await input(page).fill(question);
  await send(page).click();
  await answerEnded(page);
  const reply = await backendAnswer(backend, question);
  assert.deepEqual(reply.quotes, [
    { text: held, source: cited, found: true },
    { text: invented, source: cited, found: false },
  ]);
  const notes = page.locator(".chat-message.assistant .quote-notes li");
  await eventually(async () => assert.deepEqual(await notes.allTextContents(), [`「${invented}」未在來源中找到此引文`]));
}, NEEDS);

test("the thread follows a growing answer until the user scrolls up, and a new question brings it back", async (ctx) => {
  const lines = Array.from({ length: 40 }, (_, i) => `Line ${i + 1}: adherence rose in the trial.`).join("\n");
  const { page } = await importArticles(ctx, { aiPieceMs: 20, cite: (sources) => `[${sources[0].source_number}]\n${lines}` });
  const thread = page.locator(".chat-thread");
  const below = () => thread.evaluate((el) => el.scrollHeight - el.clientHeight - el.scrollTop);
  const scrollTop = () => thread.evaluate((el) => el.scrollTop);
  await input(page).fill("Does text messaging improve medication adherence?");
  await send(page).click();
  await eventually(async () => assert.ok((await thread.evaluate((el) => el.scrollHeight - el.clientHeight)) > 200));
  assert.ok((await below()) <= 8);

  await thread.hover();
  await page.mouse.wheel(0, -5000);
  await eventually(async () => assert.equal(await scrollTop(), 0));
  assert.equal(await page.locator(".chat-message.assistant").getAttribute("data-status"), "streaming");
  await answerEnded(page);
  // The user's place is kept, far from the end; the last parts of the answer may still nudge it by
  // a line as they are laid out.
  assert.ok((await scrollTop()) <= 40);
  assert.ok((await below()) > 200);

  await input(page).fill("And for how long?");
  await send(page).click();
  await eventually(async () => assert.ok((await below()) <= 8));
}, NEEDS);
