// The model settings kept by the backend: read when the settings panel opens, changed by PUT.
import type { Store } from "../state";
import type { ModelSettings, ModelSettingsChange } from "../types";
import * as api from "../api";

export function loadSettings(store: Store): Promise<ModelSettings> {
  return api.settings(store.get().baseUrl);
}

export function saveSettings(store: Store, change: ModelSettingsChange): Promise<ModelSettings> {
  return api.saveSettings(store.get().baseUrl, change);
}
