// The settings form's rules: how a stored secret is described (never shown in full) and which
// entries a filled-in form changes.
import type { AiMode, ModelSettings, ModelSettingsChange, SecretState } from "./types";

export interface SettingsForm {
  ai_mode: AiMode;
  api_key: string;
  proxy_url: string;
  proxy_token: string;
}

// The form as it opens: the mode and address in force, the secrets' inputs empty.
export function formFrom(settings: ModelSettings): SettingsForm {
  return { ai_mode: settings.ai_mode, api_key: "", proxy_url: settings.proxy_url, proxy_token: "" };
}

export function secretNote(secret: SecretState): string {
  if (!secret.set) return "未設定";
  const hint = secret.hint ? `已設定 ${secret.hint}` : "已設定";
  return secret.source === "environment" ? `${hint}（由環境變數設定）` : hint;
}

// The entries that differ from the settings in force; an empty secret input leaves its secret.
export function settingsChange(form: SettingsForm, current: ModelSettings): ModelSettingsChange {
  const change: ModelSettingsChange = {};
  if (form.ai_mode !== current.ai_mode) change.ai_mode = form.ai_mode;
  if (form.proxy_url.trim() !== current.proxy_url) change.proxy_url = form.proxy_url.trim();
  if (form.api_key.trim()) change.api_key = form.api_key.trim();
  if (form.proxy_token.trim()) change.proxy_token = form.proxy_token.trim();
  return change;
}
