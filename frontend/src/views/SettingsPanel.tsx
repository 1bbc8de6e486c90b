// The settings panel: how the page reaches the model (directly with an API key, or through a
// relay with its address and token). Secrets are typed into password fields and never shown: an
// empty field leaves the stored one, 清除 removes it. The panel is modal: the focus stays inside,
// Esc closes it, and the focus goes back to the button that opened it.
import { Settings, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { fieldMessages, saveMessage, userMessage, type UserMessage } from "../messages";
import { formFrom, secretNote, settingsChange, type SettingsForm } from "../settingsForm";
import type { ModelSettings, SecretState } from "../types";
import { useActions, usePageState } from "./context";
import { MessageText } from "./MessageText";
import { useModal } from "./useModal";

const SETTINGS_FALLBACK = "讀取設定失敗";
const SAVE_FALLBACK = "儲存設定失敗";

function SecretField({
  name,
  label,
  value,
  secret,
  problem,
  onChange,
  onClear,
}: {
  name: "api_key" | "proxy_token";
  label: string;
  value: string;
  secret: SecretState;
  problem?: string;
  onChange: (value: string) => void;
  onClear: () => void;
}) {
  return (
    <div className="settings-field">
      <label htmlFor={`settings-${name}`}>{label}</label>
      <div className="settings-secret">
        <input id={`settings-${name}`} type="password" autoComplete="off" value={value} placeholder="留空表示不變更" onChange={(e) => onChange(e.target.value)} />
        {secret.set && secret.source === "settings_file" && (
          <button type="button" className="secondary-button" onClick={onClear}>
            清除
          </button>
        )}
      </div>
      <span className="settings-note" data-testid={`${name}-note`}>
        {secretNote(secret)}
      </span>
      {problem && <span className="field-problem">{problem}</span>}
    </div>
  );
}

function SettingsBody({ settings, onSaved }: { settings: ModelSettings; onSaved: (settings: ModelSettings, close: boolean) => void }) {
  const { saveSettings } = useActions();
  const [form, setForm] = useState<SettingsForm>(() => formFrom(settings));
  const [problems, setProblems] = useState<Record<string, string>>({});
  const [error, setError] = useState<UserMessage | null>(null);
  const [saving, setSaving] = useState(false);
  const set = (change: Partial<SettingsForm>) => setForm((f) => ({ ...f, ...change }));

  const send = async (change: Parameters<typeof saveSettings>[0], close: boolean) => {
    setSaving(true);
    setError(null);
    setProblems({});
    try {
      onSaved(await saveSettings(change), close);
    } catch (failure) {
      setProblems(fieldMessages(failure));
      setError(saveMessage(failure, SAVE_FALLBACK));
    } finally {
      setSaving(false);
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    void send(settingsChange(form, settings), true);
  };

  return (
    <form className="settings-form" onSubmit={onSubmit}>
      <fieldset className="settings-mode">
        <legend>連線方式</legend>
        {(["direct", "proxy"] as const).map((mode) => (
          <label key={mode}>
            <input type="radio" name="ai_mode" value={mode} checked={form.ai_mode === mode} onChange={() => set({ ai_mode: mode })} />
            {mode === "direct" ? "直接連線（API 金鑰）" : "經由中繼"}
          </label>
        ))}
      </fieldset>
      {form.ai_mode === "direct" ? (
        <SecretField name="api_key" label="API 金鑰" value={form.api_key} secret={settings.api_key} problem={problems.api_key} onChange={(v) => set({ api_key: v })} onClear={() => void send({ api_key: "" }, false)} />
      ) : (
        <>
          <div className="settings-field">
            <label htmlFor="settings-proxy_url">中繼位址</label>
            <input id="settings-proxy_url" type="url" value={form.proxy_url} placeholder="https://" onChange={(e) => set({ proxy_url: e.target.value })} />
            {problems.proxy_url && <span className="field-problem">{problems.proxy_url}</span>}
          </div>
          <SecretField name="proxy_token" label="中繼權杖" value={form.proxy_token} secret={settings.proxy_token} problem={problems.proxy_token} onChange={(v) => set({ proxy_token: v })} onClear={() => void send({ proxy_token: "" }, false)} />
        </>
      )}
      {error && (
        <div className="error-box" role="alert">
          <MessageText {...error} />
        </div>
      )}
      <p className="settings-note">設定檔：{settings.settings_file}</p>
      <div className="settings-actions">
        <button type="submit" className="primary-button" disabled={saving}>
          儲存
        </button>
      </div>
    </form>
  );
}

export function SettingsPanel() {
  const { settingsOpen } = usePageState("settingsOpen");
  const { setSettingsOpen, loadSettings } = useActions();
  const [settings, setSettings] = useState<ModelSettings | null>(null);
  const [error, setError] = useState<UserMessage | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setSettingsOpen(false), [setSettingsOpen]);
  useModal(dialog, settingsOpen, close);

  useEffect(() => {
    if (!settingsOpen) return;
    let cancelled = false;
    setSettings(null);
    setError(null);
    loadSettings()
      .then((s) => !cancelled && setSettings(s))
      .catch((failure) => !cancelled && setError(userMessage(failure, SETTINGS_FALLBACK)));
    return () => {
      cancelled = true;
    };
  }, [settingsOpen, loadSettings]);

  if (!settingsOpen) return null;
  return (
    <div className="modal-backdrop">
      <div ref={dialog} className="settings-panel" role="dialog" aria-modal="true" aria-labelledby="settings-title" tabIndex={-1}>
        <header className="settings-header">
          <h2 id="settings-title">
            <Settings size={18} aria-hidden="true" />
            模型設定
          </h2>
          <button type="button" className="icon-button" title="關閉" aria-label="關閉" onClick={close}>
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        {error && (
          <div className="error-box" role="alert">
            <MessageText {...error} />
          </div>
        )}
        {settings && <SettingsBody key={JSON.stringify(settings)} settings={settings} onSaved={(s, done) => (done ? close() : setSettings(s))} />}
      </div>
    </div>
  );
}
