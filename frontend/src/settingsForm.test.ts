import { describe, expect, it } from "vitest";
import { formFrom, secretNote, settingsChange } from "./settingsForm";
import type { ModelSettings } from "./types";

const CURRENT: ModelSettings = {
  ai_mode: "direct",
  api_key: { set: true, hint: "…wxyz", source: "settings_file" },
  proxy_url: "https://relay.example",
  proxy_token: { set: false, hint: null, source: null },
  settings_file: "/home/u/.config/carrel/.env",
};

describe("settings form", () => {
  it.each([
    [{ set: false, hint: null, source: null }, "未設定"],
    [{ set: true, hint: "…wxyz", source: "settings_file" }, "已設定 …wxyz"],
    [{ set: true, hint: "…abcd", source: "environment" }, "已設定 …abcd（由環境變數設定）"],
  ] as const)("describes %j as %s", (secret, note) => {
    expect(secretNote(secret)).toBe(note);
  });

  it("changes nothing when the opened form is saved as it is", () => {
    expect(settingsChange(formFrom(CURRENT), CURRENT)).toEqual({});
  });

  it("sends the mode, a changed or emptied address and only the secrets typed in, trimmed", () => {
    const form = { ...formFrom(CURRENT), ai_mode: "proxy" as const, proxy_url: "  ", proxy_token: " tok \n", api_key: "   " };
    expect(settingsChange(form, CURRENT)).toEqual({ ai_mode: "proxy", proxy_url: "", proxy_token: "tok" });
  });
});
