import { describe, expect, it } from "vitest";
import type { BackendStatus } from "../state";
import type { WorkKind } from "../workNotice";
import { HEALTH_INTERVAL_MS, INDEX_INTERVAL_MS, WATCH_INTERVAL_MS, baseUrlFrom, nextPollDelay } from "./link";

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

describe("health poll interval", () => {
  it.each([
    ["checking", null, HEALTH_INTERVAL_MS],
    ["warming", null, HEALTH_INTERVAL_MS],
    ["offline", "building", HEALTH_INTERVAL_MS],
    ["warming", "download", HEALTH_INTERVAL_MS],
    ["ready", "download", HEALTH_INTERVAL_MS],
    ["ready", "building", INDEX_INTERVAL_MS],
    ["ready", "loading", INDEX_INTERVAL_MS],
    ["ready", null, WATCH_INTERVAL_MS],
    ["offline", null, HEALTH_INTERVAL_MS],
  ] as [BackendStatus, WorkKind | null, number][])("%s with %s work: %j", (status, kind, delay) => {
    expect(nextPollDelay(status, kind && { kind, text: "", title: "" })).toBe(delay);
  });
});
