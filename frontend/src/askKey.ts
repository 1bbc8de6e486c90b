// The question box's send key: Ctrl+Enter or Meta+Enter asks, Enter alone breaks the line. A key
// press that an input method takes while composing (its Enter commits the text) never asks.
export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "isComposing" | "keyCode">;

// Browsers give key code 229 to key presses that an input method handles.
const IME_KEY_CODE = 229;

export function asksQuestion(press: KeyPress): boolean {
  if (press.isComposing || press.keyCode === IME_KEY_CODE) return false;
  return press.key === "Enter" && (press.ctrlKey || press.metaKey);
}
