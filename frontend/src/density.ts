// The list's density: compact rows of one line (the default) or detailed cards, remembered in the
// page's local storage across sessions.
export type Density = "compact" | "detailed";

export const DENSITY_KEY = "carrel.listDensity";

// The stored density; anything else (nothing stored, an old value, storage refused) is compact.
export function storedDensity(storage: Pick<Storage, "getItem"> | null): Density {
  try {
    return storage?.getItem(DENSITY_KEY) === "detailed" ? "detailed" : "compact";
  } catch {
    return "compact";
  }
}

// Keeps the choice; a storage that refuses it leaves it for this session only.
export function storeDensity(storage: Pick<Storage, "setItem"> | null, density: Density): void {
  try {
    storage?.setItem(DENSITY_KEY, density);
  } catch {
    // The choice still holds until the page closes.
  }
}
