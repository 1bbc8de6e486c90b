// Dialogs and keys: the settings dialog keeps the focus while open and gives it back, the search
// box comes early in the Tab order, and a bulk delete shows its progress on its disabled button.
import { generated } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { rows, seededPage } from "./library.mjs";

const panel = (page) => page.locator(".settings-panel");
const focusInPanel = (page) => page.evaluate(() => document.querySelector(".settings-panel")?.contains(document.activeElement) ?? false);
const focusedLabel = (page) => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);

test("dialogs: the settings dialog keeps the focus inside, closes on Esc from anywhere in it and gives the focus back to its button", async (ctx) => {
  const { page } = await seededPage(ctx, [generated(0)]);
  const opener = page.getByRole("button", { name: "設定", exact: true });
  await opener.focus();
  await page.keyboard.press("Enter");
  await eventually(async () => assert.ok(await panel(page).locator("form").isVisible()));
  assert.ok(await focusInPanel(page));
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await focusInPanel(page), `Tab ${i + 1} stays in the dialog`);
  }
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Shift+Tab");
    assert.ok(await focusInPanel(page), `Shift+Tab ${i + 1} stays in the dialog`);
  }
  // A focus that leaves by a click on the page behind comes back.
  await page.locator(".topbar .brand").click({ force: true });
  assert.ok(await focusInPanel(page));

  // Esc from a field and from the dialog's text both close it.
  await page.locator("#settings-api_key").focus();
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await panel(page).count(), 0));
  assert.equal(await focusedLabel(page), "設定");

  await opener.click();
  await eventually(async () => assert.ok(await panel(page).locator("form").isVisible()));
  await panel(page).locator("h2").click();
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await panel(page).count(), 0));
  assert.equal(await focusedLabel(page), "設定");
}, { needs: ["settings"] });

test("dialogs: Tab reaches the search box before the sidebar's controls", async (ctx) => {
  const { page } = await seededPage(ctx, [generated(0), generated(1)]);
  const seen = [];
  for (let i = 0; i < 8 && seen.at(-1) !== "search"; i++) {
    await page.keyboard.press("Tab");
    seen.push(await page.evaluate(() => (document.activeElement?.type === "search" ? "search" : document.activeElement?.closest(".sidebar") ? "sidebar" : "other")));
  }
  assert.equal(seen.at(-1), "search", `Tab stops: ${seen}`);
  assert.ok(!seen.includes("sidebar"), `Tab stops: ${seen}`);
  // The sidebar is still drawn on the left of the list.
  const [side, middle] = await Promise.all([".sidebar", ".reference-list-panel"].map((s) => page.locator(s).boundingBox()));
  assert.ok(side.x < middle.x);
});

test("dialogs: a bulk delete under way disables its button and counts the deletes", async (ctx) => {
  const refs = [0, 1, 2].map((i) => generated(i));
  const { page, backend } = await seededPage(ctx, refs);
  let release;
  const gate = new Promise((ok) => (release = ok));
  await page.route(`${backend.url}/references/*`, async (route) => {
    if (route.request().method() !== "DELETE") return route.fallback();
    await gate;
    await route.continue();
  });
  page.on("dialog", (d) => void d.accept());
  await page.getByRole("button", { name: "全選符合條件" }).click();
  await eventually(async () => assert.equal(await page.locator('[data-testid="checked-count"]').innerText(), "已選 3 篇"));
  await page.getByRole("button", { name: "刪除所選" }).click();
  const busy = page.locator(".bulk-checked .danger-text");
  await eventually(async () => assert.equal(await busy.innerText(), "刪除中 0 / 3"));
  assert.equal(await busy.isDisabled(), true);
  release();
  await eventually(async () => assert.equal(await rows(page).count(), 0));
  assert.equal(await page.locator('[data-testid="checked-count"]').count(), 0);
});
