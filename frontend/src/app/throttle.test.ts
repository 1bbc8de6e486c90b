import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { throttle } from "./throttle";

describe("throttle", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs the first request at once and gathers later ones into one run a second after the last", () => {
    const runs: number[] = [];
    const t = throttle(() => runs.push(Date.now()), 1000);
    const start = Date.now();
    t.request();
    for (let i = 0; i < 10; i++) {
      vi.advanceTimersByTime(150);
      t.request();
    }
    vi.advanceTimersByTime(5000);
    expect(runs.map((at) => at - start)).toEqual([0, 1000, 2000]);
  });

  it("a flush runs a gathered request now, and nothing without one", () => {
    let runs = 0;
    const t = throttle(() => runs++, 1000);
    t.flush();
    t.request();
    t.request();
    expect(runs).toBe(1);
    t.flush();
    expect(runs).toBe(2);
    vi.advanceTimersByTime(5000);
    expect(runs).toBe(2);
    t.request();
    t.request();
    t.stop();
    vi.advanceTimersByTime(5000);
    expect(runs).toBe(3);
  });
});
