// Imports: drag-and-drop with its overlay, the file picker, the shell's paths and the queue.
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { emit } from "../bridge.mjs";
import { ARTICLES, generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";
import { listRequests } from "./library.mjs";

const items = (page) => page.locator(".import-item");
const progress = (page) => page.locator(".queue-counts").innerText();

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

test("a dropped batch queues its PDFs first and imports them side by side; other files make no request", async (ctx) => {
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
  assert.match(expected, /^Cannot open PDF: /);
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i[1]), ["done", "error", "error"]), 30000);
  const [reference] = await listed(backend);
  assert.deepEqual(await queue(page), [
    ["a.pdf", "done", `2 頁，${reference.chunks_count} 個切塊`],
    ["c.PDF", "error", "無法讀取這個 PDF：檔案可能已損毀或受密碼保護"],
    ["b.txt", "error", "只支援 PDF"],
  ]);
  // The backend's own words, in full, on demand.
  const detail = page.locator(".queue-panel .import-detail");
  assert.equal(await detail.count(), 1);
  assert.equal(await detail.locator(".message-detail-text").isVisible(), false);
  await detail.locator("summary").click();
  assert.equal(await detail.locator(".message-detail-text").innerText(), expected);
  assert.equal(await page.locator(".drop-overlay").count(), 0);
  assert.equal(imports(page, backend).length, 2);
  // Side by side: c.PDF does not wait for a.pdf.
  const stages = await page.evaluate(() => window.__stages);
  assert.ok(stages.some((s) => s["a.pdf"] === "processing" && s["c.PDF"] === "processing"), JSON.stringify(stages));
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
  assert.equal(await pathMessage(backend, "C:\\Users\\me\\missing.pdf"), "PDF path does not exist.");
  await eventually(async () =>
    assert.deepEqual(await queue(page), [
      ["missing.pdf", "error", "找不到這個檔案"],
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

test("a batch of 200 shows its counts and every item in a scrolling list", async (ctx) => {
  const page = await ctx.open();
  await eventually(async () => assert.equal(await page.locator(".backend-status.offline").count(), 1));
  await emit(page, "carrel-import-paths", Array.from({ length: 200 }, (_, i) => `/docs/n${i}.pdf`));
  await eventually(async () => assert.equal(await progress(page), "200 / 200\n成功 0\n失敗 200"), 20000);
  assert.equal(await items(page).count(), 200);
  assert.deepEqual((await queue(page)).slice(0, 2).map((i) => i[0]), ["n0.pdf", "n1.pdf"]);
  const list = page.locator(".import-list");
  assert.ok(await list.evaluate((el) => el.scrollHeight > el.clientHeight * 10), "the list scrolls");
  await items(page).nth(199).scrollIntoViewIfNeeded();
  assert.ok(await items(page).nth(199).isVisible());
  await emit(page, "carrel-import-paths", ["/docs/newest.pdf"]);
  await eventually(async () => assert.equal((await queue(page))[0][0], "newest.pdf"));
  await eventually(async () => assert.match(await progress(page), /^201 \/ 201/));
});

test("a path that arrives while the backend is not listening ends saying so, the platform's words under 詳細", async (ctx) => {
  const page = await ctx.open({ bridge: { take_pending_import_paths: { result: ["/docs/early.pdf"] } } });
  await eventually(async () => assert.deepEqual(await queue(page), [["early.pdf", "error", "無法連線到本機後端，請稍後再試"]]));
  await page.locator(".import-detail summary").click();
  assert.equal(await page.locator(".import-detail .message-detail-text").innerText(), "Failed to fetch");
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
  await eventually(async () => assert.equal(await page.locator('[data-testid="listed-chunks"]').innerText(), `${reference.chunks_count} 個切塊`), 10000);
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

// Articles of their own titles, written to the backend's inbox; their paths in order.
function batchPaths(backend, count, prefix = "p") {
  return Array.from({ length: count }, (_, i) =>
    backend.writeInbox(`${prefix}${i}.pdf`, articlePdf({ title: `Batch article ${prefix}${i}`, authors: ["Batch Author"], year: 2020, topic: `Topic ${i}` })),
  );
}

test("a batch runs three imports at once in queue order, refreshes the list at most once a second and selects its first finished import", async (ctx) => {
  const backend = await ctx.backend({ services: true, aiDelayMs: 700 });
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));
  await page.waitForTimeout(500);
  await recordStages(page);
  const started = Date.now();
  const listsBefore = listRequests(page, backend).length;
  await emit(page, "carrel-import-paths", batchPaths(backend, 6));
  await eventually(async () => assert.equal(await progress(page), "6 / 6\n成功 6\n失敗 0"), 60000);
  const took = (Date.now() - started) / 1000;
  assert.deepEqual((await queue(page)).map((i) => i[0]), ["p0.pdf", "p1.pdf", "p2.pdf", "p3.pdf", "p4.pdf", "p5.pdf"]);

  const stages = await page.evaluate(() => window.__stages);
  const processing = (s) => Object.values(s).filter((stage) => stage === "processing").length;
  assert.equal(Math.max(...stages.map(processing)), 3, JSON.stringify(stages));
  // Each import starts in queue order, the fourth once one of the first three has ended.
  const startOf = (name) => stages.findIndex((s) => s[name] === "processing");
  const starts = ["p0.pdf", "p1.pdf", "p2.pdf", "p3.pdf", "p4.pdf", "p5.pdf"].map(startOf);
  assert.deepEqual([...starts].sort((a, b) => a - b), starts);
  assert.ok(Object.values(stages[starts[3]]).includes("done"));

  // The first import to finish is the one selected; the later ones leave the selection.
  const firstDone = Object.entries(stages.find((s) => Object.values(s).includes("done"))).find(([, stage]) => stage === "done")[0];
  await eventually(async () => assert.equal(await detailTitle(page), `Batch article ${firstDone.replace(".pdf", "")}`));
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "6 筆結果"));
  const lists = listRequests(page, backend).length - listsBefore;
  assert.ok(lists >= 2 && lists <= Math.ceil(took) + 2, `${lists} list loads in ${took.toFixed(1)} s`);
}, IMPORTS);

test("a batch leaves alone a reference the user selected meanwhile", async (ctx) => {
  const backend = await ctx.backend({ services: true, aiDelayMs: 500 });
  backend.seed([{ ...generated(1), title: "Chosen meanwhile" }, { ...generated(2), title: "Another" }]);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".reference-row").count(), 2));
  await emit(page, "carrel-import-paths", batchPaths(backend, 2));
  await page.getByRole("button", { name: /Chosen meanwhile/ }).click();
  await eventually(async () => assert.match(await progress(page), /^2 \/ 2/), 30000);
  await eventually(async () => assert.equal(await page.locator(".list-header").innerText(), "4 筆結果"));
  await page.waitForTimeout(300);
  assert.equal(await page.locator(".reference-row.selected .row-title").innerText(), "Chosen meanwhile");
}, IMPORTS);

test("waiting imports can be cancelled, a failed or cancelled one retried, and ended ones cleared while cancelled ones stay", async (ctx) => {
  const backend = await ctx.backend({ services: true, aiDelayMs: 800 });
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));
  const missing = backend.writeInbox("later/missing.pdf", "").replace("missing.pdf", "absent.pdf");
  await emit(page, "carrel-import-paths", [missing, ...batchPaths(backend, 5)]);
  await eventually(async () => assert.deepEqual((await queue(page))[0].slice(0, 2), ["absent.pdf", "error"]));
  await page.getByRole("button", { name: "取消等待中" }).click();
  await eventually(async () => assert.deepEqual((await queue(page)).slice(4).map((i) => i.slice(1)), [["cancelled", "已取消"], ["cancelled", "已取消"]]));
  assert.equal(await page.getByRole("button", { name: "取消等待中" }).isDisabled(), true);
  await eventually(async () => assert.match(await progress(page), /^4 \/ 4\n成功 3\n失敗 1/), 30000);

  // The missing file appears; its retry and the retry of a cancelled item both end done.
  backend.writeInbox("later/absent.pdf", articlePdf({ title: "Arrived late", authors: ["Late Author"], year: 2022, topic: "Lateness" }));
  await page.getByRole("button", { name: "重試 absent.pdf" }).click();
  await page.getByRole("button", { name: "重試 p3.pdf" }).click();
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i[1]), ["done", "done", "done", "done", "done", "cancelled"]), 30000);
  assert.match(await progress(page), /^5 \/ 5\n成功 5\n失敗 0/);
  assert.equal((await listed(backend)).length, 5);

  await page.getByRole("button", { name: "清除已完成" }).click();
  await eventually(async () => assert.deepEqual(await queue(page), [["p4.pdf", "cancelled", "已取消"]]));
  assert.equal(await page.getByRole("button", { name: "清除已完成" }).isDisabled(), true);
  await page.getByRole("button", { name: "重試 p4.pdf" }).click();
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i[1]), ["done"]), 30000);
  assert.equal((await listed(backend)).length, 6);
  await page.getByRole("button", { name: "清除已完成" }).click();
  await eventually(async () => assert.match(await page.locator(".queue-panel").innerText(), /尚無匯入任務/));
}, IMPORTS);

test("a picked folder imports its PDFs, leaving out hidden entries and other files with a note", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({ backendUrl: backend.url });
  const folder = join(backend.dir, "picked");
  for (const [name, body] of [["b.pdf", "%PDF-1.4"], ["sub/a.pdf", "%PDF-1.4"], [".hidden.pdf", "%PDF"], [".cache/c.pdf", "%PDF"], ["notes.txt", "x"]]) {
    mkdirSync(dirname(join(folder, name)), { recursive: true });
    writeFileSync(join(folder, name), body);
  }
  const chooser = page.waitForEvent("filechooser");
  await page.getByRole("button", { name: "選擇資料夾" }).click();
  await (await chooser).setFiles(folder);
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i[1]), ["error", "error", "note"]));
  const q = await queue(page);
  assert.deepEqual(q.map((i) => i[0]), ["b.pdf", "a.pdf", "資料夾"]);
  assert.equal(q[2][2], "略過 3 個隱藏或非 PDF 檔案");
  assert.equal(imports(page, backend).length, 2);
  assert.match(await progress(page), /^2 \/ 2/);
});

test("the shell's note of what dropped folders held besides PDFs joins the queue", async (ctx) => {
  const page = await ctx.open();
  await eventually(async () => assert.equal(await page.locator(".backend-status.offline").count(), 1));
  await emit(page, "carrel-import-skipped", { folders: 2, skipped: 7 });
  await eventually(async () => assert.deepEqual(await queue(page), [["2 個資料夾", "note", "略過 7 個隱藏或非 PDF 檔案"]]));
  await emit(page, "carrel-import-skipped", { folders: 1, skipped: 0 });
  await page.waitForTimeout(200);
  assert.equal(await items(page).count(), 1);
});

test("a folder dropped in a plain browser gets a message and starts no import; the files beside it are imported", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({ backendUrl: backend.url });
  // Chromium gives a dropped folder as a file item whose entry is a directory; a synthetic drop
  // cannot carry one, so the transfer's items stand in for it.
  const files = await page.evaluateHandle(() => {
    const dt = new DataTransfer();
    const pdf = new File(["%PDF-1.4"], "beside.pdf", { type: "application/pdf" });
    const folder = new File([""], "papers");
    dt.items.add(pdf);
    const entry = (file, isDirectory) => ({ kind: "file", getAsFile: () => file, webkitGetAsEntry: () => ({ isDirectory }) });
    Object.defineProperty(dt, "items", { value: [entry(pdf, false), entry(folder, true)] });
    return dt;
  });
  await page.locator(".app-shell").dispatchEvent("dragenter", { dataTransfer: files });
  await page.locator(".reference-list-panel").dispatchEvent("drop", { dataTransfer: files });
  await eventually(async () => assert.deepEqual((await queue(page)).map((i) => i.slice(0, 2)), [["beside.pdf", "error"], ["papers", "error"]]));
  assert.equal((await queue(page))[1][2], "瀏覽器無法讀取拖放的資料夾：請用「選擇資料夾」");
  assert.equal(imports(page, backend).length, 1);
});
