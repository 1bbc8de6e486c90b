// The settings panel: model mode, API key and relay, saved in the backend's settings file; the
// import queue's missing-key failure opens it.
import { emit } from "../bridge.mjs";
import { ARTICLES } from "../fixtures.mjs";
import { assert, eventually, test } from "../harness.mjs";
import { articlePdf } from "../pdf.mjs";

const NEEDS = { needs: ["settings"] };
const panel = (page) => page.locator(".settings-panel");
const note = (page, name) => page.locator(`[data-testid="${name}-note"]`).innerText();
const settingsOf = async (backend) => (await fetch(`${backend.url}/settings`)).json();

async function openSettings(page) {
  await page.getByRole("button", { name: "設定", exact: true }).click();
  await eventually(async () => assert.ok(await panel(page).locator("form").isVisible()));
}

test("settings: a key typed in is saved and shown only as its hint; 清除 removes it; Esc closes", async (ctx) => {
  const backend = await ctx.backend();
  const page = await ctx.open({ backendUrl: backend.url });
  await openSettings(page);
  assert.equal(await note(page, "api_key"), "未設定");
  await page.locator("#settings-api_key").fill("sk-secret-1234wxyz");
  await page.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.equal(await panel(page).count(), 0));
  const saved = await settingsOf(backend);
  assert.deepEqual(saved.api_key, { set: true, hint: "…wxyz", source: "settings_file" });

  await openSettings(page);
  assert.equal(await note(page, "api_key"), "已設定 …wxyz");
  assert.equal(await page.locator("#settings-api_key").inputValue(), "");
  assert.ok(!(await panel(page).innerText()).includes("sk-secret"));
  // Saving with the field left empty keeps the key.
  await page.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.equal(await panel(page).count(), 0));
  assert.equal((await settingsOf(backend)).api_key.set, true);

  await openSettings(page);
  await page.getByRole("button", { name: "清除" }).click();
  await eventually(async () => assert.equal(await note(page, "api_key"), "未設定"));
  assert.equal((await settingsOf(backend)).api_key.set, false);

  // A relay address the backend refuses is named beside its field; nothing is changed.
  await page.getByLabel("經由中繼").check();
  await page.locator("#settings-proxy_url").fill("ftp://relay");
  await page.locator("#settings-proxy_token").fill("relay-token-long-9876");
  await page.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.match(await panel(page).locator(".field-problem").innerText(), /http/));
  assert.equal((await settingsOf(backend)).ai_mode, "direct");
  await page.locator("#settings-proxy_url").fill("https://relay.example");
  await page.getByRole("button", { name: "儲存" }).click();
  await eventually(async () => assert.equal(await panel(page).count(), 0));
  const relay = await settingsOf(backend);
  assert.deepEqual([relay.ai_mode, relay.proxy_url, relay.proxy_token.hint], ["proxy", "https://relay.example", "…9876"]);

  await openSettings(page);
  await page.keyboard.press("Escape");
  await eventually(async () => assert.equal(await panel(page).count(), 0));
}, NEEDS);

test("settings: a key from the environment is described as such and offers no 清除", async (ctx) => {
  const backend = await ctx.backend({ env: { ANTHROPIC_API_KEY: "sk-env-key-abcd" } });
  const page = await ctx.open({ backendUrl: backend.url });
  await openSettings(page);
  assert.equal(await note(page, "api_key"), "已設定 …abcd（由環境變數設定）");
  assert.equal(await panel(page).getByRole("button", { name: "清除" }).count(), 0);
}, NEEDS);

test("settings: an import whose card waits for want of an API key is marked and opens the settings panel", async (ctx) => {
  const backend = await ctx.backend({ services: true, env: { CARREL_AI_MODE: "direct" } });
  const page = await ctx.open({ backendUrl: backend.url });
  await emit(page, "carrel-import-paths", [backend.writeInbox("a.pdf", articlePdf(ARTICLES[0]))]);
  const item = page.locator(".import-item.done");
  await eventually(async () => assert.match(await item.innerText(), /資訊卡待補/), 20000);
  await eventually(async () => assert.equal(await page.locator(".status-strip .work-notice").innerText(), "1 篇資訊卡待補"), 20000);
  await item.locator(".import-main").click();
  await eventually(async () => assert.equal(await page.locator(".reference-detail .pending-mark").innerText(), "資訊卡待補"));
  await item.getByRole("button", { name: "設定 API 金鑰" }).click();
  await eventually(async () => assert.equal(await note(page, "api_key"), "未設定"));
}, { needs: ["settings", "import"] });
