import { describe, expect, it } from "vitest";
import { eventReader, type StreamEvent } from "./eventStream";

function read(pieces: readonly string[], end = true): StreamEvent[] {
  const events: StreamEvent[] = [];
  const reader = eventReader((e) => events.push(e));
  for (const piece of pieces) reader.push(piece);
  if (end) reader.end();
  return events;
}

// Every way of cutting `text` in two, and one piece per character.
function cuts(text: string): string[][] {
  const all = [[...text]];
  for (let i = 0; i <= text.length; i++) all.push([text.slice(0, i), text.slice(i)]);
  return all;
}

const STREAM = 'event: sources\ndata: {"used_chunks":[]}\n\nevent: delta\ndata: {"text":"血壓 [1]"}\n\n: keep-alive\n\nevent: done\ndata: {"answer":"x"}\n\n';
const EVENTS = [
  { event: "sources", data: '{"used_chunks":[]}' },
  { event: "delta", data: '{"text":"血壓 [1]"}' },
  { event: "done", data: '{"answer":"x"}' },
];

describe("eventReader", () => {
  it("reads the same events however the stream is cut, with LF, CRLF or CR line ends", () => {
    for (const text of [STREAM, STREAM.replaceAll("\n", "\r\n"), STREAM.replaceAll("\n", "\r")]) {
      for (const pieces of cuts(text)) expect(read(pieces)).toEqual(EVENTS);
    }
  });

  it("joins several data lines with a newline and keeps spaces after the first", () => {
    expect(read(["data: a\ndata:  b\ndata\ndata:c\n\n"])).toEqual([{ event: "message", data: "a\n b\n\nc" }]);
  });

  it.each([
    ["an event with no data line", "event: delta\n\n", []],
    ["unknown fields and comments", "id: 7\nretry: 10\n:x\nevent: e\ndata: d\n\n", [{ event: "e", data: "d" }]],
    ["a field with no colon", "event\ndata: d\n\n", [{ event: "message", data: "d" }]],
    ["the name does not carry to the next event", "event: a\ndata: 1\n\ndata: 2\n\n", [{ event: "a", data: "1" }, { event: "message", data: "2" }]],
  ])("%s", (_, text, events) => {
    expect(read([text])).toEqual(events);
  });

  it("drops an event the stream ended before closing, and takes nothing after the end", () => {
    const events: StreamEvent[] = [];
    const reader = eventReader((e) => events.push(e));
    reader.push("event: done\ndata: 1\n\nevent: delta\ndata: cut");
    reader.end();
    reader.push("\n\n");
    expect(events).toEqual([{ event: "done", data: "1" }]);
  });

  it("closes an event whose last blank line is a CR at the very end", () => {
    expect(read(["data: 1\r\r"])).toEqual([{ event: "message", data: "1" }]);
  });
});
