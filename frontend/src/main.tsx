// Entry: draws the page from the initial state, then starts the page's work.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startPage } from "./app/page";
import { createStore } from "./state";
import { App } from "./views/App";
import { PageContext } from "./views/context";
import "./styles.css";

const store = createStore();
const page = startPage(store, (message) => window.confirm(message));
window.addEventListener("pagehide", () => page.stop(), { once: true });

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageContext.Provider value={{ store, actions: page.actions }}>
      <App />
    </PageContext.Provider>
  </StrictMode>,
);
