// A stand-in for the model provider's Messages API on 127.0.0.1, speaking its wire format; the
// backend's AI client reaches it in proxy mode. A card request (the forced "save_information_card"
// tool) is answered with a card read from the first lines of the PDF text: title, authors (split
// at ";"), year; a category request with "rct". An answer request (the one with a system prompt)
// is answered from its sources, citing the best source of each of the first two references. Any
// other request (the APA review) gets its draft back as the reviewed text. A request with
// "stream": true is answered with the provider's server-sent events, the text in small pieces.
import { createServer } from "node:http";
import { freePort } from "./servers.mjs";

// What fixture PDFs made by pdf.mjs hold on their first three lines.
function cardFrom(prompt) {
  const text = prompt.slice(prompt.indexOf("PDF text:\n") + "PDF text:\n".length);
  const [title = "", authors = "", year = ""] = text.split("\n").map((line) => line.trim());
  return {
    title,
    authors: authors.split(";").map((a) => a.trim()).filter(Boolean),
    year: Number.parseInt(year, 10) || null,
    journal: "Journal of Clinical Fixtures",
    doi: "",
    volume: "12",
    issue: "3",
    pages: "45-67",
    abstract: `A randomized controlled trial: ${title}.`,
    keywords: ["adherence", "text messaging"],
    study_type: "randomized controlled trial",
    study_type_category: "rct",
    key_findings: ["Adherence improved."],
  };
}

export const ANSWER_OPENING = "Text messaging improved medication adherence";

// The markers of the best source of each of the first two references among the sources.
function citeBest(sources) {
  const best = new Map();
  for (const s of sources) if (!best.has(s.reference_id)) best.set(s.reference_id, s.source_number);
  return [...best.values()].slice(0, 2).map((n) => `[${n}]`).join("");
}

function reply(request, cite) {
  const prompt = request.messages?.[0]?.content ?? "";
  const tool = request.tool_choice?.name;
  if (tool === "save_information_card") return [{ type: "tool_use", id: "toolu_card", name: tool, input: cardFrom(prompt) }];
  if (tool === "save_study_type_category") return [{ type: "tool_use", id: "toolu_category", name: tool, input: { study_type_category: "rct" } }];
  if (request.system) return [{ type: "text", text: `${ANSWER_OPENING} ${cite(JSON.parse(prompt).sources)}.` }];
  const payload = JSON.parse(prompt.slice(prompt.lastIndexOf("\n\n") + 2));
  return [{ type: "text", text: payload.draft_apa }];
}

// The provider's streamed reply of `content` (one text block): its events, the text cut into
// pieces of `size` characters, with a keep-alive ping after the first piece.
function streamEvents(request, text, size) {
  const pieces = [];
  for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
  const deltas = pieces.map((piece) => ["content_block_delta", { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: piece } }]);
  return [
    ["message_start", { type: "message_start", message: { id: "msg_stream", type: "message", role: "assistant", model: request.model, content: [] } }],
    ["content_block_start", { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }],
    ...deltas.slice(0, 1),
    ["ping", { type: "ping" }],
    ...deltas.slice(1),
    ["content_block_stop", { type: "content_block_stop", index: 0 }],
    ["message_delta", { type: "message_delta", delta: { stop_reason: "end_turn" }, usage: { output_tokens: pieces.length } }],
    ["message_stop", { type: "message_stop" }],
  ];
}

// Writes `events` one each `pieceMs`, noting in `deltasAt` when each text piece was written; stops
// when the client goes away.
function sendStream(res, events, pieceMs, deltasAt) {
  res.writeHead(200, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  const next = () => {
    if (res.destroyed) return;
    const [name, data] = events.shift();
    res.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
    if (name === "content_block_delta") deltasAt.push(Date.now());
    if (events.length === 0) res.end();
    else setTimeout(next, pieceMs);
  };
  next();
}

// Resolves with { url, requests, gone, goneAt, deltasAt, failStatus, close }; `requests` holds every
// parsed request body, `gone` counts the clients that went away before their reply ended (the last
// at `goneAt`, in Date.now() time), `deltasAt` the times streamed text pieces were written. Each answer is sent
// `delayMs` after its request arrived, as a slow model's would be, a streamed one a piece of
// `pieceSize` characters every `pieceMs`; `cite` gives an answer's markers from its sources. While
// `failStatus` is set, answer requests are refused with it, as an overloaded service does.
export async function startMessagesApi({ delayMs = 0, cite = citeBest, pieceMs = 0, pieceSize = 8 } = {}) {
  const port = await freePort();
  const requests = [];
  const api = { requests, gone: 0, goneAt: 0, deltasAt: [], failStatus: 0 };
  const server = createServer((req, res) => {
    res.on("close", () => {
      if (res.writableEnded) return;
      api.gone += 1;
      api.goneAt = Date.now();
    });
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      let status = 200;
      let body;
      try {
        if (req.method !== "POST" || !req.url.endsWith("/v1/messages")) throw Object.assign(new Error("not found"), { status: 404 });
        const request = JSON.parse(Buffer.concat(chunks).toString("utf8"));
        requests.push(request);
        if (request.system && api.failStatus) throw Object.assign(new Error("Overloaded"), { status: api.failStatus, type: "overloaded_error" });
        const content = reply(request, cite);
        if (request.stream) {
          setTimeout(() => sendStream(res, streamEvents(request, content[0].text, pieceSize), pieceMs, api.deltasAt), delayMs);
          return;
        }
        body = { id: `msg_${requests.length}`, type: "message", role: "assistant", model: request.model, content, stop_reason: "end_turn" };
      } catch (error) {
        status = error.status ?? 500;
        body = { type: "error", error: { type: error.type ?? "api_error", message: String(error.message) } };
      }
      setTimeout(() => {
        res.writeHead(status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(body));
      }, delayMs);
    });
  });
  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  return Object.assign(api, {
    url: `http://127.0.0.1:${port}`,
    close: () => {
      server.closeAllConnections();
      return new Promise((ok) => server.close(ok));
    },
  });
}
