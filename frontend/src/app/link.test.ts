import { describe, expect, it } from "vitest";
import { baseUrlFrom } from "./link";

describe("backend base URL", () => {
  it.each([
    ["http://127.0.0.1:43817/", "http://127.0.0.1:43817"],
    ["  http://127.0.0.1:43817  ", "http://127.0.0.1:43817"],
    ["http://127.0.0.1:1//", "http://127.0.0.1:1/"],
    ["   ", null],
    [null, null],
    [42, null],
  ])("%j gives %j", (result, url) => {
    expect(baseUrlFrom(result)).toBe(url);
  });
});
