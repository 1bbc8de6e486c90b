import { describe, expect, it } from "vitest";
import { DENSITY_KEY, storeDensity, storedDensity } from "./density";
import { DEFAULT_SORT, sortByHead } from "./listSort";

const memory = () => {
  const items = new Map<string, string>();
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
};

describe("list density", () => {
  it("is compact unless detailed was stored, and survives a storage that throws", () => {
    const storage = memory();
    expect(storedDensity(storage)).toBe("compact");
    storeDensity(storage, "detailed");
    expect(storedDensity(storage)).toBe("detailed");
    storage.setItem(DENSITY_KEY, "huge");
    expect(storedDensity(storage)).toBe("compact");
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("denied");
      },
    };
    expect(storedDensity(refusing)).toBe("compact");
    expect(() => storeDensity(refusing, "detailed")).not.toThrow();
    expect(storedDensity(null)).toBe("compact");
  });
});

describe("column heads", () => {
  it("sort by their column in its own direction, and a second click reverses it", () => {
    const byTitle = sortByHead(DEFAULT_SORT, "title");
    expect(byTitle).toEqual({ key: "title", order: "asc" });
    expect(sortByHead(byTitle, "title")).toEqual({ key: "title", order: "desc" });
    expect(sortByHead(byTitle, "year")).toEqual({ key: "year", order: "desc" });
  });
});
