// Likely duplicates: the queue item and the card of an import that repeats an older reference
// say so and link to it; the queue item deletes the new copy once the user confirms.
import { emit } from "../bridge.mjs";
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";
import { rows, seededPage } from "./library.mjs";

const card = (page) => page.locator(".reference-detail");

test("duplicates: the same PDF imported again is marked, links to the first copy and is deleted from the queue after a confirmation", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  const page = await ctx.open({ backendUrl: backend.url });
  const bytes = articlePdf(ARTICLES[0]);
  await emit(page, "carrel-import-paths", [backend.writeInbox("first.pdf", bytes)]);
  await eventually(async () => assert.equal(await page.locator(".import-item.done").count(), 1), 20000);
  await emit(page, "carrel-import-paths", [backend.writeInbox("again/second.pdf", bytes)]);
  await eventually(async () => assert.equal(await page.locator(".import-item.done").count(), 2), 20000);
  await eventually(async () => assert.equal(await rows(page).count(), 2));

  const [older, newer] = (await (await fetch(`${backend.url}/references?sort=added&order=asc`)).json()).map((r) => r.id);
  const lastDetail = () => page.requests.filter((r) => r.method === "GET" && /\/references\/[0-9a-f]+$/.test(r.url)).at(-1)?.url.split("/").at(-1);

  const queueNote = page.locator(".queue-panel .duplicate-note");
  assert.equal(await queueNote.count(), 1);
  assert.match(await queueNote.innerText(), /可能重複[\s\S]*同一檔案/);
  // The second import took the selection; its card carries the note too.
  await eventually(async () => assert.match(await card(page).locator(".duplicate-note").innerText(), /同一檔案/));
  assert.equal(lastDetail(), newer);

  await queueNote.locator(".link-button").click();
  await eventually(async () => assert.equal(lastDetail(), older));

  // Declined, nothing goes; confirmed, the new copy does.
  const questions = [];
  page.once("dialog", (d) => {
    questions.push(d.message());
    void d.dismiss();
  });
  await queueNote.getByRole("button", { name: "刪除此副本" }).click();
  await eventually(() => assert.deepEqual(questions, ["刪除「second.pdf」？"]));
  await page.waitForTimeout(200);
  assert.equal(page.requests.filter((r) => r.method === "DELETE").length, 0);
  page.once("dialog", (d) => void d.accept());
  await queueNote.getByRole("button", { name: "刪除此副本" }).click();
  await eventually(async () => assert.equal(await rows(page).count(), 1));
  assert.equal(await page.locator(".queue-panel .duplicate-note").count(), 0);
  assert.match(await page.locator(".import-item").first().innerText(), /已刪除重複的副本/);
  assert.deepEqual(page.requests.filter((r) => r.method === "DELETE").map((r) => r.url), [`${backend.url}/references/${newer}`]);
}, { needs: ["import"] });

test("duplicates: a card lists three likely duplicates and counts the rest", async (ctx) => {
  // Five records of one DOI.
  const library = Array.from({ length: 5 }, (_, i) => ({ ...generated(i), doi: "10.1000/same", year: 2020 }));
  const { page } = await seededPage(ctx, library);
  const note = card(page).locator(".duplicate-note");
  await eventually(async () => assert.equal(await note.locator("li").count(), 3));
  assert.deepEqual(await note.locator(".duplicate-reason").allInnerTexts(), ["相同 DOI", "相同 DOI", "相同 DOI"]);
  assert.equal(await note.locator(".duplicate-more").innerText(), "還有 1 筆");
});
