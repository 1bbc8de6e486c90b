// Small text PDFs for imports: Helvetica lines on A4 pages with a correct cross-reference table.
// Text is limited to printable ASCII.

function escape(line) {
  return line.replace(/[\\()]/g, (c) => `\\${c}`);
}

// `pages`: a list of pages, each a list of lines.
export function textPdf(pages) {
  const objects = [];
  const add = (body) => objects.push(body) && objects.length;
  const catalog = add("");
  const tree = add("");
  const font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  const kids = [];
  for (const lines of pages) {
    const content = `BT /F1 11 Tf 14 TL 56 786 Td ${lines.map((l) => `(${escape(l)}) Tj T*`).join(" ")} ET`;
    const stream = add(`<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`);
    kids.push(add(`<< /Type /Page /Parent ${tree} 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${stream} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${tree} 0 R >>`;
  objects[tree - 1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// An article whose first three lines are its title, authors ("A; B") and year, followed by
// `pageCount` pages of body text about `topic`.
export function articlePdf({ title, authors, year, topic, pageCount = 1 }) {
  const body = (page) =>
    Array.from({ length: 40 }, (_, i) => `Page ${page + 1} line ${i + 1}: ${topic} was measured in adults over twelve months.`);
  const pages = Array.from({ length: pageCount }, (_, page) => body(page));
  pages[0] = [title, authors.join("; "), String(year), ...pages[0].slice(3)];
  return textPdf(pages);
}

const FILLER = [
  "Baseline characteristics were similar between the two groups of participants",
  "Blood pressure was recorded at each clinic visit by trained nurses",
  "Participants completed a questionnaire on their daily routines",
  "Outcomes were assessed by staff unaware of the group assignment",
  "Losses to follow-up were low and balanced across the study arms",
];

// A multi-page article for the reader: its title, authors and year first, then on every page
// numbered lines of its own; `passage` (a list of lines) stands on page `passagePage`, and `words`
// maps a page number to a line of words found nowhere else. `scrambled` writes the same pages
// with each body line's words in reverse order, as a PDF whose text no longer matches the stored
// text would read.
export function pagedArticlePdf({ title, authors, year, pageCount, passagePage = 0, passage = [], words = {}, scrambled = false }) {
  const pages = Array.from({ length: pageCount }, (_, p) => {
    const lines = Array.from({ length: 34 }, (_, i) => `${FILLER[(p + i) % FILLER.length]} (page ${p + 1}, line ${i + 1}).`);
    if (p + 1 === passagePage) lines.splice(10, passage.length, ...passage);
    if (words[p + 1]) lines.splice(20, 1, words[p + 1]);
    return scrambled ? lines.map((l) => l.split(" ").reverse().join(" ")) : lines;
  });
  pages[0].splice(0, 3, title, authors.join("; "), String(year));
  return textPdf(pages);
}
