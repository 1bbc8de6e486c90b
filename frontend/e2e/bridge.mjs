// A stand-in for the desktop shell's bridge, injected before any page script runs. Commands answer
// from `config` ({ command: { result } | { error } | "hold" }); a "hold" command stays pending until
// the test settles it. Every call is recorded, and the test can send events to the page.
export async function installBridge(page, config) {
  await page.addInitScript((config) => {
    const state = { calls: [], listeners: {}, held: {} };
    window.__bridge = state;
    window.__emit = (event, payload) => (state.listeners[event] ?? []).slice().forEach((h) => h(payload));
    window.__settle = (command, outcome) => {
      const held = state.held[command];
      if (!held) throw new Error(`nothing held for ${command}`);
      delete state.held[command];
      if ("error" in outcome) held.reject(new Error(outcome.error));
      else held.resolve(outcome.result ?? null);
    };
    window.carrelBridge = {
      invoke(command, args) {
        state.calls.push({ command, args: args ?? null });
        const answer = config[command];
        if (answer === "hold") return new Promise((resolve, reject) => (state.held[command] = { resolve, reject }));
        if (!answer) return Promise.reject(new Error(`command not allowed: ${command}`));
        if ("error" in answer) return Promise.reject(new Error(answer.error));
        // Each pending-paths list is handed over once, as the shell empties its list.
        if (command === "take_pending_import_paths") config[command] = { result: [] };
        return Promise.resolve(answer.result ?? null);
      },
      listen(event, handler) {
        (state.listeners[event] ??= []).push(handler);
        return Promise.resolve(() => {
          state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
        });
      },
    };
  }, config);
}

export function bridgeCalls(page) {
  return page.evaluate(() => window.__bridge.calls);
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]);
}

export function settle(page, command, outcome) {
  return page.evaluate(([c, o]) => window.__settle(c, o), [command, outcome]);
}
