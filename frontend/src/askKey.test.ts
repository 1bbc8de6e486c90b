import { describe, expect, it } from "vitest";
import { asksQuestion, type KeyPress } from "./askKey";

const press = (change: Partial<KeyPress>): KeyPress => ({ key: "Enter", ctrlKey: false, metaKey: false, isComposing: false, keyCode: 13, ...change });

describe("the question box's send key", () => {
  it.each([
    ["Ctrl+Enter", press({ ctrlKey: true }), true],
    ["Meta+Enter", press({ metaKey: true }), true],
    ["Enter alone", press({}), false],
    ["Ctrl with another key", press({ key: "a", keyCode: 65, ctrlKey: true }), false],
    ["Ctrl+Enter while an input method composes", press({ ctrlKey: true, isComposing: true }), false],
    ["Meta+Enter taken by an input method (key code 229)", press({ metaKey: true, keyCode: 229 }), false],
  ])("%s asks: %s", (_, keyPress, asks) => {
    expect(asksQuestion(keyPress)).toBe(asks);
  });
});
