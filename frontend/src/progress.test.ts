import { describe, expect, it } from "vitest";
import { NO_PROGRESS, applyNotice, downloadMessage, percentOf, type ProgressNotice } from "./progress";

const run = (notices: ProgressNotice[]) => notices.reduce(applyNotice, NO_PROGRESS);

describe("update percentage", () => {
  it.each([
    ["no total announced", [{ event: "Started", content_length: null }, { event: "Progress", chunk_length: 50 }], null],
    ["a total of zero", [{ event: "Started", content_length: 0 }, { event: "Progress", chunk_length: 50 }], null],
    ["nothing received yet", [{ event: "Started", content_length: 1000 }], 0],
    ["a half rounds up", [{ event: "Started", content_length: 8 }, { event: "Progress", chunk_length: 1 }], 13],
    ["just below a half rounds down", [{ event: "Started", content_length: 1000 }, { event: "Progress", chunk_length: 124 }], 12],
    ["more than the total", [{ event: "Started", content_length: 10 }, { event: "Progress", chunk_length: 7 }, { event: "Progress", chunk_length: 9 }], 100],
    ["finished", [{ event: "Started", content_length: 4 }, { event: "Progress", chunk_length: 3 }, { event: "Finished" }], 75],
    ["a restart resets the count", [{ event: "Started", content_length: 4 }, { event: "Progress", chunk_length: 3 }, { event: "Started", content_length: 10 }], 0],
  ] as [string, ProgressNotice[], number | null][])("%s gives %j", (_, notices, percent) => {
    expect(percentOf(run(notices))).toBe(percent);
  });

  it("shows the version unless the percentage is a number other than 0", () => {
    expect(downloadMessage(null, "1.2.0")).toBe("下載中 v1.2.0");
    expect(downloadMessage(0, "1.2.0")).toBe("下載中 v1.2.0");
    expect(downloadMessage(42, "1.2.0")).toBe("下載中 42%");
  });
});
