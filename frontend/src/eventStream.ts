// A reader of server-sent events (text/event-stream): text is pushed in pieces cut anywhere, and
// each complete event (a blank line ends it) is handed on with its name ("message" when it names
// none) and its data lines joined by "\n". Lines end with CRLF, LF or CR; comment lines (":")
// and fields other than "event" and "data" are skipped. An event with no data line is dropped.

export interface StreamEvent {
  event: string;
  data: string;
}

export interface EventReader {
  // Takes the next piece of the stream's text.
  push(text: string): void;
  // The stream has ended: a last event not closed by a blank line is dropped, as browsers do.
  end(): void;
}

export function eventReader(onEvent: (event: StreamEvent) => void): EventReader {
  let buffer = "";
  let name = "";
  let data: string[] = [];
  let ended = false;

  const line = (text: string) => {
    if (text === "") {
      if (data.length > 0) onEvent({ event: name || "message", data: data.join("\n") });
      name = "";
      data = [];
      return;
    }
    if (text.startsWith(":")) return;
    const colon = text.indexOf(":");
    const field = colon < 0 ? text : text.slice(0, colon);
    let value = colon < 0 ? "" : text.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") name = value;
    else if (field === "data") data.push(value);
  };

  return {
    push(text) {
      if (ended) return;
      buffer += text;
      for (;;) {
        const end = buffer.search(/[\r\n]/);
        if (end < 0) return;
        // A CR as the buffer's last character may be the first half of a CRLF still to come.
        if (buffer[end] === "\r" && end === buffer.length - 1) return;
        const next = buffer[end] === "\r" && buffer[end + 1] === "\n" ? end + 2 : end + 1;
        const text = buffer.slice(0, end);
        buffer = buffer.slice(next);
        line(text);
      }
    },
    end() {
      if (ended) return;
      // A lone CR held back at the very end still closes its line.
      if (buffer.endsWith("\r")) line(buffer.slice(0, -1));
      ended = true;
      buffer = "";
    },
  };
}
