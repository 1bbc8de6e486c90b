import { describe, expect, it } from "vitest";
import { authorsText, createdAtText, firstAuthorText, doiUrl, studyTypeLabel, titleText, yearText } from "./display";

describe("display rules", () => {
  it.each([
    [[], "未列作者"],
    [["A"], "A"],
    [["A", "B", "C"], "A, B, C"],
    [["A", "B", "C", "D", "E"], "A, B, C 等"],
  ])("authors %j read %j", (authors, text) => {
    expect(authorsText(authors)).toBe(text);
  });

  it.each([
    [[], "未列作者"],
    [["A"], "A"],
    [["A", "B"], "A et al."],
  ])("first author of %j reads %j", (authors, text) => {
    expect(firstAuthorText(authors)).toBe(text);
  });

  it("falls back for title, year and unknown study types", () => {
    expect(titleText("")).toBe("未命名文獻");
    expect(titleText("T")).toBe("T");
    expect(yearText(null)).toBe("n.d.");
    expect(yearText(2019)).toBe("2019");
    expect(studyTypeLabel("rct")).toBe("RCT");
    expect(studyTypeLabel("case_report")).toBe("病例報告·系列");
    expect(studyTypeLabel("toString")).toBe("其他");
    expect(studyTypeLabel("")).toBe("其他");
  });
});

describe("created-at date", () => {
  const inZone = (timeZone: string) =>
    new Intl.DateTimeFormat("zh-TW", { year: "numeric", month: "2-digit", day: "2-digit", timeZone });

  it.each([
    ["2024-03-05T10:00:00+00:00", "UTC", "2024/03/05"],
    // Late in a UTC day is already the next day east of UTC.
    ["2024-03-05T20:30:00+00:00", "Asia/Taipei", "2024/03/06"],
    ["2024-03-05T01:00:00+00:00", "America/New_York", "2024/03/04"],
  ])("%s in %s is %s", (stamp, zone, text) => {
    expect(createdAtText(stamp, inZone(zone))).toBe(text);
  });

  it("shows text that is not a date unchanged", () => {
    expect(createdAtText("yesterday")).toBe("yesterday");
    expect(createdAtText("")).toBe("");
  });
});

describe("DOI links", () => {
  it.each([
    ["10.1000/xyz123", "https://doi.org/10.1000/xyz123"],
    [" doi:10.1000/a b ", "https://doi.org/10.1000/a%20b"],
    ["https://doi.org/10.1002/(SICI)1097", "https://doi.org/10.1002/(SICI)1097"],
    ["10.1000/x?y#z", "https://doi.org/10.1000/x%3Fy%23z"],
    ["", null],
    [null, null],
  ])("%j links to %j", (doi, url) => {
    expect(doiUrl(doi)).toBe(url);
  });
});
