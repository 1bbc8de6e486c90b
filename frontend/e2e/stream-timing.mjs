// Times the streamed chat in Chromium against the real backend and a model stand-in that streams
// a piece of text every 250 ms: from the stand-in writing the first piece to the page showing text,
// and from a click on 停止回答 to the stand-in seeing its client go away. Prints the figures;
// asserts nothing. Usage: node e2e/stream-timing.mjs [rounds, default 10]
import { ARTICLES } from "./fixtures.mjs";
import { articlePdf } from "./pdf.mjs";
import { startRig } from "./rig.mjs";

const rounds = Number(process.argv[2] ?? 10);
const rig = await startRig({ pieceMs: 250 });
const { ai } = rig;

const summary = (label, values) => {
  const sorted = [...values].sort((a, b) => a - b);
  console.log(`${label}: median ${sorted[Math.floor(sorted.length / 2)]} ms, max ${sorted.at(-1)} ms over ${sorted.length}`);
};

try {
  for (const [i, article] of ARTICLES.entries()) await rig.backend.importPdf(`article-${i}.pdf`, articlePdf(article));
  const page = await rig.open();
  await page.getByRole("tab", { name: "問答" }).click();
  const firstText = [];
  const freed = [];
  for (let round = 0; round < rounds; round++) {
    const written = ai.deltasAt.length;
    // The page notes when the answer first shows text.
    const shown = page.evaluate(
      () =>
        new Promise((done) => {
          const seen = () => [...document.querySelectorAll(".chat-message.assistant")].at(-1)?.querySelector(".bubble:not(.loading)");
          const observer = new MutationObserver(() => {
            if (!seen()) return;
            observer.disconnect();
            done(Date.now());
          });
          observer.observe(document.querySelector(".chat-thread"), { childList: true, subtree: true, characterData: true });
        }),
    );
    await page.getByLabel("問題").fill(`Does text messaging improve medication adherence? (${round})`);
    await page.getByTitle("送出").click();
    const shownAt = await shown;
    firstText.push(shownAt - ai.deltasAt[written]);
    const gone = ai.gone;
    const stoppedAt = Date.now();
    await page.getByTitle("停止回答").click();
    while (ai.gone === gone) await new Promise((ok) => setTimeout(ok, 5));
    freed.push(ai.goneAt - stoppedAt);
  }
  console.log(`${rounds} rounds, Chromium, real backend, model stand-in streaming a piece every 250 ms`);
  summary("first piece written by the model to text shown in the page", firstText);
  summary("停止回答 clicked to the model request closed (goal ≤ 1000 ms)", freed);
} finally {
  await rig.close();
}
