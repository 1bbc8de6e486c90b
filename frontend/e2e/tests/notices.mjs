// Notices of retraction: a reference whose DOI a retraction updates (as a Crossref stand-in tells
// the backend's notice checks) has a red banner on its card and a mark on its row, and as a chat
// source it is marked on its card and beside its [n].
import { join } from "node:path";
import { ARTICLES } from "../fixtures.mjs";
import { startCrossref } from "../crossref.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";
import { answerEnded } from "./chat.mjs";

const RETRACTED = "10.5555/adherence.2021.1";
const NOTICE = "10.5555/adherence.2021.1.retraction";

test("a retracted reference: red banner on its card with date and DOI link, a mark on its row and on its chat source", async (ctx) => {
  const crossref = await startCrossref({ [RETRACTED]: [{ doi: NOTICE, type: "retraction", date: [2023, 5, 6] }] });
  try {
    const backend = await ctx.backend({
      services: true,
      env: { CARREL_CROSSREF_LOOKUP: "1", CARREL_CROSSREF_BASE_URL: crossref.url, CARREL_NOTICE_CHECK_INTERVAL_SECONDS: "0" },
    });
    const retracted = await backend.importPdf("article-0.pdf", articlePdf(ARTICLES[0]), { card: { doi: RETRACTED } });
    await backend.importPdf("article-1.pdf", articlePdf(ARTICLES[1]));
    await eventually(async () => {
      const detail = await (await fetch(`${backend.url}/references/${retracted.id}`)).json();
      assert.deepEqual(detail.notices, [{ kind: "retraction", doi: NOTICE, date: "2023-05-06" }]);
    });

    const page = await ctx.open({ backendUrl: backend.url });
    const row = page.locator(".reference-row", { hasText: ARTICLES[0].title });
    await eventually(async () => assert.equal(await page.locator(".reference-row").count(), 2));
    assert.equal(await row.locator(".retracted-pill").innerText(), "已撤回");
    assert.equal(await page.locator(".reference-row", { hasText: ARTICLES[1].title }).locator(".retracted-pill").count(), 0);

    await row.click();
    const banner = page.locator(".reference-detail .notice-banner.grave");
    await eventually(async () => assert.deepEqual((await banner.innerText()).split("\n"), ["此文獻已被撤回", "2023-05-06", NOTICE]));
    assert.equal(await banner.getByRole("link").getAttribute("href"), `https://doi.org/${NOTICE}`);
    await eventually(async () => assert.match(await page.locator(".notice-check").innerText(), /^撤回與更正通知最後檢查於 \d{4}\/\d{2}\/\d{2}/));

    await page.screenshot({ path: join(ctx.results, "retracted-card-1400.png") });

    await page.getByRole("tab", { name: "問答" }).click();
    await page.getByLabel("問題").fill("Does text messaging improve medication adherence?");
    await page.getByTitle("送出").click();
    await answerEnded(page);
    const answer = page.locator(".chat-message.assistant");
    const cards = answer.locator(".citation-card");
    assert.equal(await cards.count(), 2);
    assert.equal(await cards.filter({ hasText: ARTICLES[0].title }).locator(".retracted-mark").innerText(), "已撤回");
    assert.equal(await cards.filter({ hasText: ARTICLES[1].title }).locator(".retracted-mark").count(), 0);
    // The marker of the retracted source carries the mark; the other does not.
    const marked = await answer.locator(".marked-citation").evaluateAll((all) => all.map((m) => [m.querySelector("button").title.startsWith("已撤回"), m.querySelector(".retracted-mark") !== null]));
    assert.deepEqual(new Set(marked.map(JSON.stringify)), new Set([[true, true], [false, false]].map(JSON.stringify)));
    await page.screenshot({ path: join(ctx.results, "retracted-source-1400.png") });
  } finally {
    await crossref.close();
  }
}, { needs: ["chat"] });
