// Times the reader in Chromium on a 30-page article imported into the real backend: from a click on
// an answer's [n] to its page drawn with the passage marked, on the article's first opening in a
// fresh page, and for a later jump to another page of the same open article. The model stand-in
// cites every source it is given. Prints the figures; asserts nothing.
// Usage: node e2e/reader-timing.mjs [rounds, default 5]
import { pagedArticlePdf } from "./pdf.mjs";
import { startRig } from "./rig.mjs";

const rounds = Number(process.argv[2] ?? 5);
const PAGES = 30;
const WORDS = Object.fromEntries(Array.from({ length: PAGES }, (_, p) => [p + 1, `Text messaging and medication adherence were reviewed again in section ${p + 1}.`]));

const rig = await startRig({ cite: (sources) => sources.map((s) => `[${s.source_number}]`).join("") }, { width: 1600, height: 900 });

// Clicks the `index`-th marker of the answer; resolves with the milliseconds until the page it
// points to is drawn with a mark on it, or null when nothing is marked within 10 s.
function timeMarker(page, index, pageNumber) {
  return page.evaluate(
    ({ index, pageNumber }) =>
      new Promise((done) => {
        const started = performance.now();
        const shown = () => {
          const div = document.querySelector(`.reader-dock .page[data-page-number="${pageNumber}"]`);
          return div?.querySelector(".passage-mark") && div.querySelector("canvas") && !div.classList.contains("loadingIcon");
        };
        const tick = () => {
          const elapsed = performance.now() - started;
          if (shown()) done(elapsed);
          else if (elapsed > 10000) done(null);
          else requestAnimationFrame(tick);
        };
        document.querySelectorAll(".chat-message.assistant .citation-marker")[index].click();
        requestAnimationFrame(tick);
      }),
    { index, pageNumber },
  );
}

// The answer's markers with the first page each names ("… · p. 5").
async function markerPages(page) {
  const titles = await page.locator(".chat-message.assistant .citation-marker").evaluateAll((all) => all.map((m) => m.title));
  return titles.map((title, index) => ({ index, page: Number(/ pp?\. (\d+)/.exec(title)?.[1] ?? 0) })).filter((m) => m.page > 0);
}

const summary = (label, values) => {
  const ok = values.filter((v) => v !== null).sort((a, b) => a - b);
  const missed = values.length - ok.length;
  const median = ok.length ? ok[Math.floor(ok.length / 2)] : NaN;
  console.log(`${label}: median ${median.toFixed(0)} ms, max ${(ok.at(-1) ?? NaN).toFixed(0)} ms over ${ok.length}${missed ? ` (${missed} not marked)` : ""}`);
};

try {
  await rig.backend.importPdf("timed.pdf", pagedArticlePdf({ title: "A thirty-page article for the reader", authors: ["Timing Author"], year: 2024, pageCount: PAGES, words: WORDS }));
  const first = [];
  const jumps = [];
  for (let round = 0; round < rounds; round++) {
    const page = await rig.open();
    await page.getByRole("tab", { name: "問答" }).click();
    await page.getByLabel("問題").fill("Was text messaging and medication adherence reviewed in every section?");
    await page.getByTitle("送出").click();
    // An answer that has ended has no status.
    await page.locator(".chat-message.assistant:not([data-status])").waitFor();
    const markers = await markerPages(page);
    if (markers.length < 2 || new Set(markers.map((m) => m.page)).size < 2) throw new Error(`the answer cites too few pages: ${JSON.stringify(markers)}`);
    first.push(await timeMarker(page, markers[0].index, markers[0].page));
    // Every other cited page, in the order cited, skipping the one shown.
    let shown = markers[0].page;
    for (const m of markers.slice(1)) {
      if (m.page === shown) continue;
      jumps.push(await timeMarker(page, m.index, m.page));
      shown = m.page;
    }
    await page.close();
  }
  console.log(`${PAGES}-page article, ${rounds} rounds, Chromium`);
  summary("first opening to the marked page (goal ≤ 1000 ms)", first);
  summary("jump to another page of the open article (goal ≤ 300 ms)", jumps);
} finally {
  await rig.close();
}
