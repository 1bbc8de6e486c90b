// The detail card's edit mode: every card field as an input (authors, keywords and key findings
// one a line; the category from its labels). Ctrl/Meta+Enter or 儲存 saves, Esc or 取消 leaves it;
// the backend's objections are shown, in the user's words, beside the fields they name. After a
// failed save the focus goes to the first field named (or the save button), so that Esc still
// reaches the editor.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { FIELD_LABELS, cardChange, editFormFrom, type EditField, type EditForm } from "../cardEdit";
import { STUDY_TYPE_LABELS } from "../display";
import { fieldMessages, saveMessage, type UserMessage } from "../messages";
import type { ReferenceDetail } from "../types";
import { useActions } from "./context";
import { MessageText } from "./MessageText";

const SAVE_FALLBACK = "儲存修正失敗";

type Kind = "line" | "lines" | "text" | "category";
// The fields in the editor's order; `hint` follows the field's label.
const FIELDS: { field: EditField; kind: Kind; hint?: string }[] = [
  { field: "title", kind: "line" },
  { field: "authors", kind: "lines", hint: "（每行一位）" },
  { field: "year", kind: "line" },
  { field: "journal", kind: "line" },
  { field: "doi", kind: "line" },
  { field: "volume", kind: "line" },
  { field: "issue", kind: "line" },
  { field: "pages", kind: "line" },
  { field: "study_type_category", kind: "category" },
  { field: "study_type", kind: "line" },
  { field: "abstract", kind: "text" },
  { field: "keywords", kind: "lines", hint: "（每行一個）" },
  { field: "key_findings", kind: "lines", hint: "（每行一項）" },
];

function FieldInput({ field, kind, value, onChange }: { field: EditField; kind: Kind; value: string; onChange: (value: string) => void }) {
  const common = { id: `edit-${field}`, name: field, value, onChange: (e: { target: { value: string } }) => onChange(e.target.value) };
  if (kind === "category") {
    return (
      <select {...common}>
        {Object.entries(STUDY_TYPE_LABELS).map(([key, label]) => (
          <option key={key} value={key}>
            {label}
          </option>
        ))}
      </select>
    );
  }
  if (kind === "line") return <input type="text" {...common} />;
  return <textarea rows={kind === "text" ? 6 : 3} {...common} />;
}

export function CardEditor({ detail, onDone }: { detail: ReferenceDetail; onDone: () => void }) {
  const { saveCorrections } = useActions();
  const [form, setForm] = useState<EditForm>(() => editFormFrom(detail));
  const [problems, setProblems] = useState<Record<string, string>>({});
  const [error, setError] = useState<UserMessage | null>(null);
  const [saving, setSaving] = useState(false);
  const formRef = useRef<HTMLFormElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    formRef.current?.querySelector<HTMLElement>("input, textarea, select")?.focus();
  }, []);

  // The save button was disabled while saving, which took the focus out of the form.
  useEffect(() => {
    if (!error) return;
    const named = FIELDS.find(({ field }) => problems[field]);
    (named ? document.getElementById(`edit-${named.field}`) : saveButton.current)?.focus();
  }, [error, problems]);

  const save = async () => {
    const change = cardChange(form, detail);
    if (Object.keys(change).length === 0) return onDone();
    setSaving(true);
    setError(null);
    try {
      await saveCorrections(change);
      onDone();
    } catch (failure) {
      setProblems(fieldMessages(failure));
      setError(saveMessage(failure, SAVE_FALLBACK));
      setSaving(false);
    }
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (!saving) void save();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      onDone();
    } else if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      formRef.current?.requestSubmit();
    }
  };

  return (
    <form ref={formRef} className="card-editor" onSubmit={onSubmit} onKeyDown={onKeyDown} aria-label="編輯文獻資訊">
      {FIELDS.map(({ field, kind, hint }) => (
        <div key={field} className="edit-field">
          <label htmlFor={`edit-${field}`}>{FIELD_LABELS[field] + (hint ?? "")}</label>
          <FieldInput field={field} kind={kind} value={form[field]} onChange={(value) => setForm((f) => ({ ...f, [field]: value }))} />
          {problems[field] && (
            <span className="field-problem" data-field={field}>
              {problems[field]}
            </span>
          )}
        </div>
      ))}
      {error && (
        <div className="error-box" role="alert">
          <MessageText {...error} />
        </div>
      )}
      <div className="settings-actions">
        <button type="button" className="secondary-button" onClick={onDone}>
          取消
        </button>
        <button ref={saveButton} type="submit" className="primary-button" disabled={saving} title="Ctrl+Enter">
          儲存
        </button>
      </div>
    </form>
  );
}
