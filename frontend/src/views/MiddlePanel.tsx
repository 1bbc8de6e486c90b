// The middle column: the tab strip (library, chat) and the active tab. Arrow keys move between tabs.
import { Library, MessageSquare } from "lucide-react";
import type { KeyboardEvent } from "react";
import type { Tab } from "../state";
import { ChatTab } from "./ChatTab";
import { useActions, usePageState } from "./context";
import { LibraryTab } from "./LibraryTab";

const TABS: { tab: Tab; label: string; Icon: typeof Library }[] = [
  { tab: "library", label: "文獻", Icon: Library },
  { tab: "chat", label: "問答", Icon: MessageSquare },
];

export function MiddlePanel() {
  const { activeTab } = usePageState("activeTab");
  const { setTab } = useActions();

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const next = TABS[(TABS.findIndex((t) => t.tab === activeTab) + 1) % TABS.length].tab;
    setTab(next);
    document.getElementById(`tab-${next}`)?.focus();
  };

  return (
    <section className="reference-list-panel">
      <div className="middle-tabs" role="tablist" aria-label="中欄檢視" onKeyDown={onKeyDown}>
        {TABS.map(({ tab, label, Icon }) => {
          const active = tab === activeTab;
          return (
            <button
              key={tab}
              id={`tab-${tab}`}
              type="button"
              role="tab"
              aria-selected={active}
              aria-controls="middle-tab-content"
              tabIndex={active ? 0 : -1}
              className={active ? "active" : undefined}
              onClick={() => setTab(tab)}
            >
              <Icon size={15} aria-hidden="true" />
              {label}
            </button>
          );
        })}
      </div>
      <div className="middle-tab-content" id="middle-tab-content" role="tabpanel" aria-labelledby={`tab-${activeTab}`}>
        {activeTab === "library" ? <LibraryTab /> : <ChatTab />}
      </div>
    </section>
  );
}
