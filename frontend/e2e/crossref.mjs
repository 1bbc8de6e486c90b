// A stand-in for Crossref's REST API on 127.0.0.1, for notice checks: GET /works?filter=updates:DOI
// lists the notices `notices` holds for that DOI (a map from DOI to [{ doi, type, date: [y, m, d] }])
// as works whose `update-to` names it. Any other request is answered 404, as for an unknown work.
import { createServer } from "node:http";
import { freePort } from "./servers.mjs";

export async function startCrossref(notices = {}) {
  const port = await freePort();
  const asked = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const filter = url.searchParams.get("filter") ?? "";
    if (req.method !== "GET" || url.pathname !== "/works" || !filter.startsWith("updates:")) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Resource not found.");
      return;
    }
    const doi = filter.slice("updates:".length).toLowerCase();
    asked.push(doi);
    const items = (notices[doi] ?? []).map((n) => ({
      DOI: n.doi,
      type: "journal-article",
      "update-to": [{ DOI: doi, type: n.type, label: n.type, updated: { "date-parts": [n.date] } }],
    }));
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ status: "ok", "message-type": "work-list", message: { "total-results": items.length, items } }));
  });
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  return { url: `http://127.0.0.1:${port}`, asked, close: () => new Promise((ok) => server.close(ok)) };
}
