// A small test runner: named tests run one after another, each with a fresh browser page; a test
// may be marked as needing a backend feature that is not there yet, and is then skipped.
import assert from "node:assert/strict";

const tests = [];
// No test may hold up the run: one that takes longer fails.
const TEST_LIMIT_MS = 90000;

export function test(name, run, options = {}) {
  tests.push({ name, run, ...options });
}

// Polls `check` until it passes (no exception) or the time is up; rethrows the last failure.
export async function eventually(check, timeout = 5000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((ok) => setTimeout(ok, 50));
    }
  }
}

export { assert };

export async function runAll(makeContext, { only, features }) {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const t of tests) {
    if (only && !new RegExp(only).test(t.name)) continue;
    const missing = (t.needs ?? []).filter((f) => !features.has(f));
    if (missing.length) {
      skipped += 1;
      console.log(`SKIP ${t.name} (backend lacks: ${missing.join(", ")})`);
      continue;
    }
    const started = Date.now();
    const ctx = await makeContext(t);
    let timer;
    try {
      const limit = new Promise((_, fail) => {
        timer = setTimeout(() => fail(new Error(`timed out after ${TEST_LIMIT_MS} ms`)), TEST_LIMIT_MS);
      });
      await Promise.race([t.run(ctx), limit]);
      passed += 1;
      console.log(`PASS ${t.name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${t.name}\n  ${String(error?.stack ?? error).split("\n").slice(0, 8).join("\n  ")}`);
    } finally {
      clearTimeout(timer);
      await ctx.close();
    }
  }
  return { passed, failed, skipped };
}
