import { describe, expect, it } from "vitest";
import { latestOnly } from "./latest";

describe("newest load only", () => {
  it("a newer load aborts the one before and leaves it no longer current", () => {
    const latest = latestOnly();
    const first = latest.start();
    const second = latest.start();
    expect([first.number, second.number, latest.started()]).toEqual([1, 2, 2]);
    expect([first.signal.aborted, first.current()]).toEqual([true, false]);
    expect([second.signal.aborted, second.current()]).toEqual([false, true]);
  });

  it("a cancel supersedes the load in flight; the next load is current again", () => {
    const latest = latestOnly();
    const load = latest.start();
    latest.cancel();
    expect(load.current()).toBe(false);
    const next = latest.start();
    expect([next.current(), latest.started()]).toEqual([true, 2]);
  });
});
