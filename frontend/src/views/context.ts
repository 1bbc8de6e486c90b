// Gives every view the page state and the page's actions. A view reads only the part of the state
// it draws, and is drawn again only when that part changes.
import { createContext, useContext, useRef, useSyncExternalStore } from "react";
import type { PageActions } from "../app/page";
import { keptSelection, members, sameMembers, type Kept, type PageState, type Store } from "../state";

export interface PageContextValue {
  store: Store;
  actions: PageActions;
}

export const PageContext = createContext<PageContextValue | null>(null);

function usePageContext(): PageContextValue {
  const value = useContext(PageContext);
  if (!value) throw new Error("page context missing");
  return value;
}

// What `select` reads of the state; the view is drawn again only when it is no longer `same`.
export function useAppState<T>(select: (state: PageState) => T, same: (a: T, b: T) => boolean = Object.is): T {
  const { store } = usePageContext();
  const kept = useRef<Kept<T>>(null);
  return useSyncExternalStore(store.subscribe, () => keptSelection(kept, select(store.get()), same));
}

// The named members of the state.
export function usePageState<K extends keyof PageState>(...keys: [K, ...K[]]): Pick<PageState, K> {
  return useAppState((state) => members(state, keys), sameMembers);
}

export function useActions(): PageActions {
  return usePageContext().actions;
}
