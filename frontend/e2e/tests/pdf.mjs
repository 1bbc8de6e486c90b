// The stored PDF from the detail panel: 開啟 PDF and 顯示資料夾 through the shell (hidden in a plain
// browser), a refusal reported; the DOI as a resolver link.
import { join } from "node:path";
import { bridgeCalls } from "../bridge.mjs";
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { seededPage, text } from "./library.mjs";

const REF = { ...generated(1), doi: "10.1000/a b" };
const card = (page) => page.locator(".reference-detail");

test("pdf: 開啟 PDF and 顯示資料夾 hand the stored PDF to the shell; a refusal is reported", async (ctx) => {
  const { page, backend } = await seededPage(ctx, [REF], {
    bridge: { "library.open_pdf": { result: null }, "library.show_folder": { error: "not a file of the library" } },
  });
  await eventually(async () => assert.equal(await card(page).count(), 1));
  const link = card(page).locator("a.doi-link");
  assert.deepEqual([await link.innerText(), await link.getAttribute("href"), await link.getAttribute("target")], ["10.1000/a b", "https://doi.org/10.1000/a%20b", "_blank"]);
  await card(page).getByRole("button", { name: "開啟 PDF" }).click();
  await card(page).getByRole("button", { name: "顯示資料夾" }).click();
  const pdf = join(backend.dataDir, "raw", REF.id, "paper.pdf");
  await eventually(async () => {
    const calls = (await bridgeCalls(page)).filter((c) => c.command.startsWith("library."));
    assert.deepEqual(calls, [
      { command: "library.open_pdf", args: { path: pdf } },
      { command: "library.show_folder", args: { path: pdf } },
    ]);
  });
  await eventually(async () => assert.equal(await text(page, ".error-box .message-text > span"), "無法開啟 PDF"));
  await page.locator(".error-box summary").click();
  assert.equal(await text(page, ".error-box .message-detail-text"), "not a file of the library");
});

test("pdf: a plain browser shows no PDF buttons", async (ctx) => {
  const backend = await ctx.backend();
  backend.seed([REF]);
  // The page asks the default address; the test's backend answers there.
  const page = await ctx.open({
    bridge: null,
    beforeGoto: (p) => p.route("http://127.0.0.1:8000/**", (route) => route.continue({ url: route.request().url().replace("http://127.0.0.1:8000", backend.url) })),
  });
  await eventually(async () => assert.equal(await card(page).getByRole("button", { name: "編輯" }).count(), 1));
  assert.equal(await card(page).getByRole("button", { name: /開啟 PDF|顯示資料夾/ }).count(), 0);
});
