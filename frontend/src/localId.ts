// Local ids tell list entries apart on the page (import items, chat messages); never sent anywhere.

export interface IdSource {
  randomUUID?: () => string;
  now: () => number;
  random: () => number;
}

const platform: IdSource = {
  randomUUID: typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? () => crypto.randomUUID() : undefined,
  now: () => Date.now(),
  random: () => Math.random(),
};

export function localId(source: IdSource = platform): string {
  if (source.randomUUID) return source.randomUUID();
  return `${source.now()}-${source.random().toString(16).slice(2)}`;
}
