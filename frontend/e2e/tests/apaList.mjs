// The backend's APA reference list against the Citation Style Language's APA style, as the
// standard processor citeproc-js (through citation-js) writes it from the backend's own CSL-JSON
// export of the same 35 references (../apaCases.mjs). Both lists must agree entry for entry, in
// order and in what is set in italics, apart from the differences in ALLOWED, each of which APA 7
// itself allows. Before the reference list followed these rules 4 of the 35 entries agreed; now
// all 35 do (30 exactly, 5 only through ALLOWED).
import { Cite } from "@citation-js/core";
import "@citation-js/plugin-csl";
import { apaCases } from "../apaCases.mjs";
import { assert, test } from "../harness.mjs";

// Differences that APA 7 allows, each as a rewrite applied to both lists before they are compared.
const ALLOWED = [
  {
    // APA 7 (Publication Manual 9.8) asks for "an ellipsis" between the 19th and the last of 21 or
    // more authors; the three periods the backend writes and citeproc's one character "…" are the
    // same ellipsis in plain text.
    what: "the ellipsis of a list of 21 or more authors",
    rewrite: (entry) => entry.replaceAll("…", "..."),
  },
  {
    // DOIs are case-insensitive (DOI Handbook 2.4: "all DOI names are case-insensitive") and APA 7
    // (9.34-9.35) gives the DOI as a link with no rule on letter case; citeproc lower-cases them,
    // the backend writes them as stored.
    what: "the letter case of a DOI",
    rewrite: (entry) => entry.replace(/https:\/\/doi\.org\/\S+/g, (link) => link.toLowerCase()),
  },
  {
    // An apostrophe in a name ("O'Brien"): citeproc sets the typographic ’, the backend keeps the
    // stored '. APA 7 has no rule on the glyph; both are the apostrophe of the name.
    what: "the apostrophe's glyph",
    rewrite: (entry) => entry.replaceAll("’", "'"),
  },
];

// The italic runs of an HTML entry, as their letters and digits: APA 7 sets the journal and the
// volume in italics ("Journal, 12"); whether the comma between them is italic is typography
// (citeproc leaves it upright, the backend sets the whole "Journal, 12" in one run).
function italics(html) {
  const runs = [...html.matchAll(/<i>(.*?)<\/i>/g)].map((m) => m[1]).join("");
  return runs.replace(/&[#\w]+;/g, "").replace(/[^\p{L}\p{N}]/gu, "");
}

async function call(backend, path, init) {
  const reply = await fetch(`${backend.url}${path}`, init);
  assert.equal(reply.status, 200, `${path}: ${await reply.clone().text()}`);
  return reply;
}

test("APA reference list: the backend's agrees with the CSL APA style (citeproc) on 35 references", async (ctx) => {
  const backend = await ctx.backend();
  const refs = apaCases();
  assert.equal(refs.length, 35);
  backend.seed(refs);
  const ids = refs.map((r) => r.id);
  const csl = await (await call(backend, `/references/export?format=csl-json&ids=${ids.join(",")}`)).json();
  const ours = await (
    await call(backend, "/references/bibliography", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ ids }) })
  ).json();

  const cite = new Cite(csl);
  const options = { template: "apa", lang: "en-US" };
  const theirText = cite.format("bibliography", { ...options, format: "text" }).trim().split("\n");
  const theirHtml = cite.format("bibliography", { ...options, format: "html" }).split("\n").filter((l) => l.includes("csl-entry"));
  const ourText = ours.text.split("\n");
  const ourHtml = ours.html.split("\n");
  assert.equal(ourText.length, 35);
  assert.equal(theirText.length, 35);

  const allowed = (entry) => ALLOWED.reduce((e, a) => a.rewrite(e), entry);
  let exact = 0;
  const differences = [];
  for (let i = 0; i < 35; i++) {
    if (ourText[i] === theirText[i]) exact += 1;
    if (allowed(ourText[i]) !== allowed(theirText[i])) differences.push(`#${i + 1}\n  ours:     ${ourText[i]}\n  citeproc: ${theirText[i]}`);
    else if (italics(ourHtml[i]) !== italics(theirHtml[i]))
      differences.push(`#${i + 1} italics\n  ours:     ${ourHtml[i]}\n  citeproc: ${theirHtml[i]}`);
  }
  console.log(`  APA list: ${35 - differences.length} of 35 agree with citeproc (${exact} exactly)`);
  assert.deepEqual(differences, [], differences.join("\n"));
}, { needs: ["export"] });
