// Imports: drag-and-drop with its overlay, the file picker, the shell's paths and the queue.
import { emit } from "../bridge.mjs";
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";

const items = (page) => page.locator(".import-item");

async function queue(page) {
  return (await items(page).all()).length
    ? Promise.all(
        (await items(page).all()).map(async (item) => [
          await item.locator("strong").innerText(),
          (await item.getAttribute("class")).replace("import-item ", ""),
          await item.locator(".import-text > span").innerText(),
        ]),
      )
    : [];
}

// The failure message the backend gives for a request, as the reply rule reads it.
async function backendMessage(url, init) {
  const reply = await fetch(url, init);
  const body = await reply.json().catch(() => null);
  return body && typeof body.detail === "string" ? body.detail : `HTTP ${reply.status}`;
}

function uploadMessage(backend, name, bytes) {
  const form = new FormData();
  form.append("file", new Blob([bytes], { type: "application/pdf" }), name);
  return backendMessage(`${backend.url}/references/import`, { method: "POST", body: form });
}

function pathMessage(backend, path) {
  return backendMessage(`${backend.url}/references/import_path`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ path }),
  });
}

// A DataTransfer in the page carrying files ({ name, text }) or, without files, plain text.
function dataTransfer(page, files) {
  return page.evaluateHandle((files) => {
    const dt = new DataTransfer();
    if (files) for (const f of files) dt.items.add(new File([f.text], f.name, { type: f.name.endsWith(".txt") ? "text/plain" : "application/pdf" }));
    else dt.setData("text/plain", "some selected text");
    return dt;
  }, files);
}

// Records every state of the queue (file name to stage) as the page draws it.
function recordStages(page) {
  return page.evaluate(() => {
    window.__stages = [];
    const read = () => {
      const state = {};
      for (const item of document.querySelectorAll(".import-item")) state[item.querySelector("strong").textContent] = item.className.replace("import-item ", "");
      const last = JSON.stringify(window.__stages.at(-1));
      if (JSON.stringify(state) !== last) window.__stages.push(state);
    };
    new MutationObserver(read).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
  });
}

const IMPORTS = { needs: ["import"] };
const detailTitle = (page) => page.locator(".reference-detail h2").innerText();

async function listed(backend) {
  return (await fetch(`${backend.url}/references`)).json();
}

const imports = (page, backend) => page.requests.filter((r) => r.method === "POST" && r.url.startsWith(`${backend.url}/references/import`));

test("file drags show the overlay across inner elements until they leave; text drags do not", async (ctx) => {
  const page = await ctx.open();
  const overlay = page.locator(".drop-overlay");
  const text = await dataTransfer(page, null);
  await page.locator(".app-shell").dispatchEvent("dragenter", { dataTransfer: text });
  await page.locator(".app-shell").dispatchEvent("dragover", { dataTransfer: text });
  assert.equal(await overlay.count(), 0, "a text drag shows no overlay");

  const files = await dataTransfer(page, [{ name: "a.pdf", text: "%PDF" }]);
  await page.locator(".app-shell").dispatchEvent("dragenter", { dataTransfer: files });
  await page.locator(".dropzone").dispatchEvent("dragenter", { dataTransfer: files });
  await page.locator(".dropzone").dispatchEvent("dragover", { dataTransfer: files });
  await eventually(async () => assert.equal(await overlay.count(), 1));
  assert.match(await overlay.innerText(), /放開以匯入 PDF\s+支援多檔匯入，會排入左側佇列。/);
  assert.equal(await page.locator(".dropzone.active").count(), 1);
  // The overlay lets pointer events through to the page beneath it.
  const hit = await page.evaluate(() => document.elementFromPoint(innerWidth / 2, innerHeight / 2).closest(".drop-overlay"));
  assert.equal(hit, null);

  await page.locator(".dropzone").dispatchEvent("dragleave", { dataTransfer: files });
  assert.equal(await overlay.count(), 1, "still inside the page");
  assert.equal(await page.locator(".dropzone.active").count(), 0);
  await page.locator(".app-shell").dispatchEvent("dragleave", { dataTransfer: files });
  await eventually(async () => assert.equal(await overlay.count(), 0));
});

test("a dropped batch queues its PDFs first and imports them in order; other files make no request", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));
  const files = await dataTransfer(page, [
    { name: "a.pdf", text: articlePdf(ARTICLES[0]).toString("latin1") },
    { name: "b.txt", text: "notes" },
    { name: "c.PDF", text: "%PDF-1.4 not really" },
  ]);
  await recordStages(page);
  await page.locator(".app-shell").dispatchEvent("dragenter", { dataTransfer: files });
  await page.locator(".reference-list-panel").dispatchEvent("drop", { dataTransfer: files });
  const expected = await uploadMessage(backend, "c.PDF", "%PDF-1.4 not really");
  await eventually(async () => assert.equal((await queue(page))[1]?.[1], "error"), 30000);
  const [reference] = await listed(backend);
  assert.deepEqual(await queue(page), [
    ["a.pdf", "done", `2 頁，${reference.chunks_count} 個切塊`],
    ["c.PDF", "error", expected],
    ["b.txt", "error", "只支援 PDF"],
  ]);
  assert.equal(await page.locator(".drop-overlay").count(), 0);
  assert.equal(imports(page, backend).length, 2);
  // One after another: c.PDF waits while a.pdf is processed, and starts once a.pdf has ended.
  const stages = await page.evaluate(() => window.__stages);
  const aProcessing = stages.findIndex((s) => s["a.pdf"] === "processing");
  const cProcessing = stages.findIndex((s) => s["c.PDF"] === "processing");
  assert.ok(aProcessing >= 0 && cProcessing > aProcessing, JSON.stringify(stages));
  assert.equal(stages[aProcessing]["c.PDF"], "queued");
  assert.equal(stages[cProcessing]["a.pdf"], "done");
});

test("the picker imports the chosen files, and the same file chosen again once more", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({ backendUrl: backend.url });
  for (let round = 1; round <= 2; round++) {
    const chooser = page.waitForEvent("filechooser");
    await page.getByRole("button", { name: "選擇檔案" }).click();
    const picked = await chooser;
    assert.equal(picked.isMultiple(), true);
    await picked.setFiles({ name: "same.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4") });
    await eventually(() => assert.equal(imports(page, backend).length, round));
  }
  assert.equal(await page.locator('[data-testid="file-picker"]').getAttribute("accept"), "application/pdf,.pdf");
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i[1]), ["error", "error"]));
});

test("paths from the shell are trimmed, named by their last segment and imported by path", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({
    backendUrl: backend.url,
    bridge: { take_pending_import_paths: { result: [" C:\\Users\\me\\missing.pdf ", "/tmp/notes.txt", ""] } },
  });
  const expected = await pathMessage(backend, "C:\\Users\\me\\missing.pdf");
  await eventually(async () =>
    assert.deepEqual(await queue(page), [
      ["missing.pdf", "error", expected],
      ["notes.txt", "error", "只支援 PDF"],
    ]),
  );
  const sent = imports(page, backend);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].url, `${backend.url}/references/import_path`);
  assert.deepEqual(JSON.parse(sent[0].body), { path: "C:\\Users\\me\\missing.pdf" });

  // Payloads that are not lists of texts start nothing; a list of paths starts a batch.
  await emit(page, "carrel-import-paths", "/x/a.pdf");
  await emit(page, "carrel-import-paths", [1, 2]);
  await emit(page, "carrel-import-paths", ["/nowhere/b.pdf"]);
  await eventually(async () => assert.equal((await queue(page))[0][0], "b.pdf"));
  assert.equal(await items(page).count(), 3);
});

test("the queue shows the newest eight items", async (ctx) => {
  const page = await ctx.open();
  await eventually(async () => assert.equal(await page.locator(".backend-status.offline").count(), 1));
  await emit(page, "carrel-import-paths", Array.from({ length: 10 }, (_, i) => `/docs/n${i}.txt`));
  await eventually(async () => assert.equal(await items(page).count(), 8));
  assert.deepEqual((await queue(page)).map((i) => i[0]), ["n0.txt", "n1.txt", "n2.txt", "n3.txt", "n4.txt", "n5.txt", "n6.txt", "n7.txt"]);
  await emit(page, "carrel-import-paths", ["/docs/newest.txt"]);
  await eventually(async () => assert.equal((await queue(page))[0][0], "newest.txt"));
  assert.equal(await items(page).count(), 8);
});

test("a path that arrives while the backend is not listening ends with the platform's message", async (ctx) => {
  const page = await ctx.open({ bridge: { take_pending_import_paths: { result: ["/docs/early.pdf"] } } });
  await eventually(async () => assert.deepEqual(await queue(page), [["early.pdf", "error", "Failed to fetch"]]));
});


test("an uploaded PDF ends done with its page and chunk counts; the new reference is selected and listed", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "選擇檔案" }).click();
  await (await chooser).setFiles({ name: "adherence.pdf", mimeType: "application/pdf", buffer: articlePdf(ARTICLES[0]) });
  await eventually(async () => assert.equal((await queue(page))[0]?.[1], "done"), 30000);
  const [reference] = await listed(backend);
  assert.equal(reference.title, ARTICLES[0].title);
  assert.ok(reference.chunks_count > 0);
  assert.deepEqual(await queue(page), [["adherence.pdf", "done", `2 頁，${reference.chunks_count} 個切塊`]]);
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), ARTICLES[0].title));
  await eventually(async () => assert.equal(await detailTitle(page), ARTICLES[0].title));
  assert.equal(await page.locator('[data-testid="listed-chunks"]').innerText(), `${reference.chunks_count} 個切塊`);
}, IMPORTS);

test("a path imported while a filter hides it is selected without a highlighted row; its queue item selects it again", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  await backend.importPdf("first.pdf", articlePdf(ARTICLES[1]));
  const page = await ctx.open({ backendUrl: backend.url });
  await page.locator(".filter-panel").getByRole("button", { name: /^Chen Wei/ }).click();
  await eventually(async () => assert.equal(await page.locator(".reference-row.selected").count(), 1));

  const path = backend.writeInbox("second.pdf", articlePdf(ARTICLES[2]));
  await emit(page, "carrel-import-paths", [` ${path} `]);
  await eventually(async () => assert.deepEqual((await queue(page))[0]?.slice(0, 2), ["second.pdf", "done"]), 30000);
  await eventually(async () => assert.equal(await detailTitle(page), ARTICLES[2].title));
  assert.equal(await page.locator(".reference-row.selected").count(), 0);
  assert.deepEqual(await page.locator(".reference-row .row-title").allInnerTexts(), [ARTICLES[1].title]);
  assert.equal((await listed(backend)).length, 2);

  await page.locator(".reference-row").click();
  await eventually(async () => assert.equal(await detailTitle(page), ARTICLES[1].title));
  await items(page).nth(0).click();
  await eventually(async () => assert.equal(await detailTitle(page), ARTICLES[2].title));
  assert.equal(await page.locator(".reference-row.selected").count(), 0);
}, IMPORTS);

test("a reference imported while the list shows nothing and no card is shown stays selected with its card", async (ctx) => {
  const backend = await ctx.backend({ services: true });
  backend.seed([
    { ...generated(1), year: 2019 },
    { ...generated(2), year: 2021 },
  ]);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), 2));
  await eventually(async () => assert.equal(await page.locator(".reference-detail").count(), 1));
  await page.locator(".year-range select").nth(0).selectOption("2021");
  await page.locator(".year-range select").nth(1).selectOption("2019");
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "0 筆結果"));
  page.once("dialog", (d) => d.accept());
  await page.getByTitle("刪除文獻").click();
  await eventually(async () => assert.equal(await page.locator(".detail-empty").count(), 1));

  await emit(page, "carrel-import-paths", [backend.writeInbox("new.pdf", articlePdf(ARTICLES[0]))]);
  await eventually(async () => assert.equal((await queue(page))[0]?.[1], "done"), 30000);
  await eventually(async () => assert.equal(await detailTitle(page), ARTICLES[0].title));
  await page.waitForTimeout(500);
  assert.equal(await detailTitle(page), ARTICLES[0].title);
  assert.equal(await page.locator(".list-header").innerText(), "0 筆結果");
}, { needs: ["import", "apa"] });
