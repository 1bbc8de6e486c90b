// The update notice, driven through a stand-in shell bridge.
import { bridgeCalls, emit, settle } from "../bridge.mjs";
import { assert, eventually, test } from "../harness.mjs";

const OFFER = { result: { version: "1.2.0", current_version: "1.1.0", notes: "", date: null } };
const toast = (page) => page.locator(".update-toast");
const PROGRESS = "carrel-update-progress";

async function expectToast(page, { status, message, progress }) {
  await eventually(async () => {
    assert.equal(await toast(page).getAttribute("class"), `update-toast ${status}`);
    assert.equal(await toast(page).locator(".update-toast-main").innerText(), message);
    const bar = toast(page).getByRole("progressbar", { name: "更新下載進度" });
    assert.equal(await bar.count(), progress === undefined ? 0 : 1);
    if (progress !== undefined) assert.equal(await bar.getAttribute("value"), String(progress));
  });
}

test("an offer installs with progress, then restarts the program", async (ctx) => {
  const page = await ctx.open({ bridge: { "updater.check": OFFER, "updater.download_and_install": "hold", "process.restart": { result: null } } });
  await expectToast(page, { status: "available", message: "有新版 v1.2.0・點此更新" });
  assert.equal(await toast(page).getAttribute("role"), "status");
  assert.equal(await page.getByTitle("暫時關閉").count(), 1);

  await toast(page).locator(".update-toast-action").click();
  await expectToast(page, { status: "downloading", message: "下載中 v1.2.0" });
  assert.equal(await page.getByTitle("暫時關閉").count(), 0, "no close button during the install");
  assert.equal(await toast(page).locator(".update-toast-main").isDisabled(), true);
  await emit(page, PROGRESS, { event: "Started", content_length: 1000 });
  await expectToast(page, { status: "downloading", message: "下載中 v1.2.0", progress: 0 });
  await emit(page, PROGRESS, { event: "Progress", chunk_length: 125 });
  await expectToast(page, { status: "downloading", message: "下載中 13%", progress: 13 });
  await emit(page, PROGRESS, { event: "Progress", chunk_length: 2000 });
  await emit(page, PROGRESS, { event: "Finished" });
  await expectToast(page, { status: "downloading", message: "下載中 100%", progress: 100 });
  // A second click while installing starts nothing.
  await toast(page).locator(".update-toast-main").click({ force: true });
  await settle(page, "updater.download_and_install", { result: null });
  await expectToast(page, { status: "restarting", message: "更新完成，重新啟動" });
  const calls = (await bridgeCalls(page)).map((c) => c.command);
  assert.equal(calls.filter((c) => c === "updater.download_and_install").length, 1);
  assert.equal(calls.at(-1), "process.restart");
});

test("a download without a total shows the version and no bar; a failure shows its message", async (ctx) => {
  const page = await ctx.open({ bridge: { "updater.check": OFFER, "updater.download_and_install": "hold" } });
  await toast(page).locator(".update-toast-main").click();
  await emit(page, PROGRESS, { event: "Started", content_length: null });
  await emit(page, PROGRESS, { event: "Progress", chunk_length: 500 });
  await expectToast(page, { status: "downloading", message: "下載中 v1.2.0" });
  await settle(page, "updater.download_and_install", { error: "signature verification failed" });
  await expectToast(page, { status: "error", message: "signature verification failed" });
  assert.equal(await toast(page).locator(".update-toast-main").isDisabled(), true, "no install offered after a failure");
  await page.getByTitle("暫時關閉").click();
  await eventually(async () => assert.equal(await toast(page).count(), 0));
});

test("a failing restart ends in the error state with the fallback text", async (ctx) => {
  const page = await ctx.open({ bridge: { "updater.check": OFFER, "updater.download_and_install": { result: null }, "process.restart": { error: "" } } });
  await toast(page).locator(".update-toast-action").click();
  await expectToast(page, { status: "error", message: "更新失敗，稍後再試" });
});

test("no offer, or a failed check, shows nothing", async (ctx) => {
  for (const check of [{ result: null }, { error: "network down" }]) {
    const page = await ctx.open({ bridge: { "updater.check": check } });
    await eventually(async () => assert.ok((await bridgeCalls(page)).some((c) => c.command === "updater.check")));
    await page.waitForTimeout(300);
    assert.equal(await toast(page).count(), 0);
  }
});

test("a dismissed offer comes back with the check six hours later", async (ctx) => {
  const page = await ctx.open({
    bridge: { "updater.check": OFFER },
    ownBrowser: true,
    beforeGoto: (p) => p.clock.install(),
  });
  await expectToast(page, { status: "available", message: "有新版 v1.2.0・點此更新" });
  await page.getByTitle("暫時關閉").click();
  await eventually(async () => assert.equal(await toast(page).count(), 0));
  // The page clock also moves on by itself, so the check is looked for in a window around 6 h.
  await page.clock.runFor(6 * 60 * 60 * 1000 - 30000);
  assert.equal(await toast(page).count(), 0);
  await page.clock.runFor(60000);
  await expectToast(page, { status: "available", message: "有新版 v1.2.0・點此更新" });
  const checks = (await bridgeCalls(page)).filter((c) => c.command === "updater.check");
  assert.equal(checks.length, 2);
});
