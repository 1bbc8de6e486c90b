import { describe, expect, it } from "vitest";
import { importPool } from "./importPool";

// A job that ends when the test settles it; `started` records the order of starts.
function jobs() {
  const started: string[] = [];
  const settle = new Map<string, (fail?: boolean) => void>();
  const job = (id: string) => () =>
    new Promise<void>((ok, fail) => {
      started.push(id);
      settle.set(id, (failed) => (failed ? fail(new Error(id)) : ok()));
    });
  return { started, settle, job };
}
const tick = () => new Promise((ok) => setTimeout(ok));

describe("import pool", () => {
  it("runs at most the limit at once, starting jobs in queue order as others end, failed or not", async () => {
    const { started, settle, job } = jobs();
    let idle = 0;
    const pool = importPool(3, () => idle++);
    for (const id of ["a", "b", "c", "d", "e"]) pool.add(id, job(id));
    expect(started).toEqual(["a", "b", "c"]);
    settle.get("b")!(true);
    await tick();
    expect(started).toEqual(["a", "b", "c", "d"]);
    settle.get("a")!();
    settle.get("c")!();
    await tick();
    expect(started).toEqual(["a", "b", "c", "d", "e"]);
    expect([pool.busy(), idle]).toEqual([true, 0]);
    settle.get("d")!();
    settle.get("e")!();
    await tick();
    expect([pool.busy(), idle]).toEqual([false, 1]);
  });

  it("takes back only the waiting jobs; the running ones end and the pool goes idle", async () => {
    const { started, settle, job } = jobs();
    let idle = 0;
    const pool = importPool(2, () => idle++);
    for (const id of ["a", "b", "c", "d"]) pool.add(id, job(id));
    expect(pool.cancelWaiting()).toEqual(["c", "d"]);
    expect(pool.cancelWaiting()).toEqual([]);
    settle.get("a")!();
    settle.get("b")!();
    await tick();
    expect([started, idle]).toEqual([["a", "b"], 1]);
  });
});
