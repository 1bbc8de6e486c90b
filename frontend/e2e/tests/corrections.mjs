// Corrections in the detail panel: the edit mode, its keys, the backend's objections by field, and
// the card, list, facets and APA text read again after a save.
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { rows, seededPage } from "./library.mjs";

const card = (page) => page.locator(".reference-detail");
const REF = { ...generated(1), title: "Texting and adherence", authors: ["Lee A"], year: 2019, study_type_category: "rct", keywords: ["SMS"] };
const patches = (page) => page.requests.filter((r) => r.method === "PATCH");

test("corrections: a refused year is named beside its field; the saved card, row, facets and APA follow", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [REF]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), REF.title));
  await card(page).getByRole("button", { name: "編輯" }).click();
  const editor = page.locator(".card-editor");
  assert.equal(await editor.locator("#edit-authors").inputValue(), "Lee A");
  assert.equal(await page.evaluate(() => document.activeElement.id), "edit-title");
  await editor.locator("#edit-title").fill("Text reminders and adherence");
  await editor.locator("#edit-authors").fill("Lee A\nWu C");
  await editor.locator("#edit-year").fill("soon");
  await editor.locator("#edit-study_type_category").selectOption({ label: "世代研究" });
  await editor.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.ok((await editor.locator('.field-problem[data-field="year"]').innerText()).length > 0));
  assert.equal(await editor.locator(".field-problem").count(), 1);

  await editor.locator("#edit-year").fill("2020");
  await editor.locator("#edit-year").press("Control+Enter");
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), "Text reminders and adherence已修正"));
  assert.deepEqual(JSON.parse(patches(page).at(-1).body), { title: "Text reminders and adherence", authors: ["Lee A", "Wu C"], year: 2020, study_type_category: "cohort" });
  const apa = (await (await fetch(`${backend.url}/references/${REF.id}/apa`)).json()).apa;
  assert.equal(await card(page).locator(".apa-text").innerText(), apa);
  assert.match(apa, /Text reminders/);
  await eventually(async () => assert.equal(await rows(page).locator(".row-title").innerText(), "Text reminders and adherence"));
  await eventually(async () => assert.ok((await page.locator(".filter-panel").innerText()).includes("世代研究")));
  const marked = await card(page).locator(".meta-cell").filter({ hasText: "已修正" }).allInnerTexts();
  assert.deepEqual(marked.map((m) => m.split("\n")[0]), ["年份已修正", "研究主類已修正"]);
}, { needs: ["apa"] });

test("corrections: Esc leaves the editor without sending anything", async (ctx) => {
  const { page } = await seededPage(ctx, [REF]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), REF.title));
  await card(page).getByRole("button", { name: "編輯" }).click();
  await page.locator("#edit-title").fill("Something else");
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await page.locator(".card-editor").count(), 0));
  assert.equal(await card(page).locator("h2").innerText(), REF.title);
  assert.equal(patches(page).length, 0);
}, { needs: ["apa"] });

test("corrections: an empty title is refused in the user's words, the backend's under 詳細; Esc still leaves the editor", async (ctx) => {
  const { page } = await seededPage(ctx, [REF]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), REF.title));
  await card(page).getByRole("button", { name: "編輯" }).click();
  const editor = page.locator(".card-editor");
  await editor.locator("#edit-title").fill("   ");
  await editor.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.equal(await editor.locator('.field-problem[data-field="title"]').innerText(), "標題不可空白"));
  assert.equal(await editor.locator(".error-box .message-text > span").innerText(), "有欄位需要修正");
  await editor.locator(".error-box summary").click();
  assert.match(await editor.locator(".error-box .message-detail-text").innerText(), /^title: String should have at least 1 character/);
  await editor.locator("#edit-title").focus();
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await editor.count(), 0));
  assert.equal(await card(page).locator("h2").innerText(), REF.title);
});

test("corrections: after a failed save by Ctrl+Enter the focus stays in the editor, so Esc leaves it", async (ctx) => {
  const { page } = await seededPage(ctx, [REF]);
  await eventually(async () => assert.equal(await card(page).locator("h2").innerText(), REF.title));
  await card(page).getByRole("button", { name: "編輯" }).click();
  const editor = page.locator(".card-editor");
  await editor.locator("#edit-doi").fill("not a doi");
  await editor.locator("#edit-doi").press("Control+Enter");
  await eventually(async () => assert.equal(await editor.locator('.field-problem[data-field="doi"]').innerText(), "DOI 格式不正確，應如 10.1000/xyz123"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "edit-doi");
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await editor.count(), 0));
});
