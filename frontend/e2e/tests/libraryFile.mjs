// Library files: 匯入文獻庫 reads a BibTeX library by path, previews its entries (those without a
// PDF with their reason, copyable), imports those with a PDF with the library's fields, and a
// second import of the same library adds nothing; a library dropped on the shell opens its preview.
import { emit } from "../bridge.mjs";
import { ARTICLES } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";

const LIBRARY = String.raw`@comment{exported by a reference manager}
@article{lin2021,
  author = {Lin, Mei-Hua and Carter, John},
  title = {Curated {T}ext Messaging and Adherence in Hypertension},
  journal = {Curated Journal of {\"O}sterreich},
  year = {2021},
  file = {:papers/a.pdf:PDF}
}
@article{chen2019,
  author = {Chen, Wei},
  title = {Home Blood Pressure Monitoring in Older Adults},
  year = {2019},
  file = {Full Text PDF:papers/b c.pdf:application/pdf}
}
@article{gone, title = {Missing Paper}, file = {:papers/gone.pdf:PDF}}
@article{nofile, title = {No File at All}}
`;

// Writes the library and its two PDFs into the backend's folder; the library's path.
function writeLibrary(backend) {
  backend.writeInbox("lib/papers/a.pdf", articlePdf(ARTICLES[0]));
  backend.writeInbox("lib/papers/b c.pdf", articlePdf(ARTICLES[1]));
  return backend.writeInbox("lib/library.bib", LIBRARY);
}

const dialog = (page) => page.getByRole("dialog", { name: "匯入文獻庫" });
const items = (page) => page.locator(".import-item .import-text");

async function readLibrary(page, path) {
  await page.getByRole("button", { name: "匯入文獻庫" }).click();
  await dialog(page).getByLabel("文獻庫檔案（.bib、.ris 或 .json）的路徑").fill(path);
  await dialog(page).getByRole("button", { name: "讀取" }).click();
}

async function listed(backend) {
  return (await fetch(`${backend.url}/references`)).json();
}

test("a library is previewed, its entries with a PDF imported with its fields, and a second import adds nothing", async (ctx) => {
  const backend = await ctx.backend();
  const path = writeLibrary(backend);
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));

  await readLibrary(page, path);
  await eventually(async () => assert.equal(await page.getByTestId("library-summary").innerText(), "BibTeX：共 4 筆，2 筆找到 PDF"));
  const missing = page.getByRole("list", { name: "未找到 PDF 的條目" }).locator("li");
  assert.deepEqual(await missing.allInnerTexts(), ["Missing Paper\n找不到檔案", "No File at All\n條目未附檔案"]);
  await dialog(page).getByRole("button", { name: "複製清單" }).click();
  await eventually(async () => assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "gone\tMissing Paper\t找不到檔案\nnofile\tNo File at All\t條目未附檔案"));

  await dialog(page).getByRole("button", { name: "匯入 2 筆" }).click();
  assert.equal(await dialog(page).count(), 0);
  await eventually(async () => assert.deepEqual(await page.locator(".import-item").evaluateAll((els) => els.map((e) => e.className)), ["import-item done", "import-item done"]), 30000);
  const sent = page.requests.filter((r) => r.url === `${backend.url}/references/import_path`).map((r) => JSON.parse(r.body));
  assert.deepEqual(
    sent.map((b) => [b.path.endsWith("/lib/papers/a.pdf") || b.path.endsWith("/lib/papers/b c.pdf"), b.on_duplicate]),
    [
      [true, "skip"],
      [true, "skip"],
    ],
  );
  assert.deepEqual(sent[0].card, {
    title: "Curated Text Messaging and Adherence in Hypertension",
    journal: "Curated Journal of Österreich",
    authors: ["Lin, Mei-Hua", "Carter, John"],
    year: 2021,
  });

  const references = await listed(backend);
  assert.equal(references.length, 2);
  const curated = references.find((r) => r.journal === "Curated Journal of Österreich");
  assert.equal(curated.title, "Curated Text Messaging and Adherence in Hypertension");
  assert.deepEqual(curated.authors, ["Lin, Mei-Hua", "Carter, John"]);
  const detail = await (await fetch(`${backend.url}/references/${curated.id}`)).json();
  assert.deepEqual([...detail.edited_fields].sort(), ["authors", "journal", "title", "year"]);

  // The same library again: both files are stored already, so nothing is added.
  await readLibrary(page, path);
  await eventually(async () => assert.equal(await page.getByTestId("library-summary").innerText(), "BibTeX：共 4 筆，2 筆找到 PDF"));
  await dialog(page).getByRole("button", { name: "匯入 2 筆" }).click();
  await eventually(async () => assert.deepEqual((await items(page).allInnerTexts()).slice(0, 2).map((t) => t.split("\n")[1]), ["已在文獻庫中，略過", "已在文獻庫中，略過"]), 30000);
  assert.match(await page.locator(".queue-counts").innerText(), /^4 \/ 4\n成功 4\n失敗 0/);
  assert.equal((await listed(backend)).length, 2);
}, { needs: ["import"] });

test("a library dropped on the shell's window opens its preview; a file that is no library is refused", async (ctx) => {
  const backend = await ctx.backend();
  const path = writeLibrary(backend);
  const notes = backend.writeInbox("notes.bib", "Some notes, no entries.\n");
  const page = await ctx.open({ backendUrl: backend.url });
  await eventually(async () => assert.equal(await page.locator(".backend-status").count(), 0));

  await emit(page, "carrel-import-paths", [path]);
  await eventually(async () => assert.equal(await page.getByTestId("library-summary").innerText(), "BibTeX：共 4 筆，2 筆找到 PDF"));
  assert.equal(await dialog(page).getByLabel("文獻庫檔案（.bib、.ris 或 .json）的路徑").inputValue(), path);
  assert.equal(await page.locator(".import-item").count(), 0, "nothing is imported before the preview is accepted");

  await dialog(page).getByLabel("文獻庫檔案（.bib、.ris 或 .json）的路徑").fill(notes);
  assert.equal(await page.getByTestId("library-summary").count(), 0);
  await dialog(page).getByRole("button", { name: "讀取" }).click();
  await eventually(async () => assert.equal(await dialog(page).getByRole("alert").innerText(), "This file is not a BibTeX, RIS or CSL-JSON library."));
  await page.keyboard.press("Escape");
  assert.equal(await dialog(page).count(), 0);
}, { needs: ["import"] });
