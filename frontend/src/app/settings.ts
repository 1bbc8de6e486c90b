// The model settings kept by the backend: read when the settings panel opens, changed by PUT.
import type { Store } from "../state";
import type { ModelSettings, ModelSettingsChange } from "../types";
import { call, sendJson } from "./http";

export function loadSettings(store: Store): Promise<ModelSettings> {
  return call(store.get().baseUrl, "/settings") as Promise<ModelSettings>;
}

export function saveSettings(store: Store, change: ModelSettingsChange): Promise<ModelSettings> {
  return sendJson(store.get().baseUrl, "PUT", "/settings", change) as Promise<ModelSettings>;
}
