// Gives every view the page state and the page's actions.
import { createContext, useContext, useSyncExternalStore } from "react";
import type { PageActions } from "../app/page";
import type { PageState, Store } from "../state";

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

export function usePageState(): PageState {
  const { store } = usePageContext();
  return useSyncExternalStore(store.subscribe, store.get);
}

export function useActions(): PageActions {
  return usePageContext().actions;
}
