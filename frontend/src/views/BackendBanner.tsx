// The banner about the backend, shown while it is not ready (also when a ready backend went away).
// Inside the desktop window the user never started a backend, so its absence is told in the
// program's terms; a plain browser is a developer's, told where the backend is looked for.
import { inShell } from "../bridge";
import type { BackendStatus } from "../state";
import { usePageState } from "./context";
import { Spinner } from "./Spinner";

const TEXTS: Record<Exclude<BackendStatus, "ready">, { title: string; body: string }> = {
  checking: { title: "正在啟動本機後端", body: "Carrel 會在後端就緒後自動載入文獻庫。" },
  warming: { title: "Carrel 準備中", body: "首次啟動可能正在下載本機向量模型，完成後匯入與搜尋會正常運作。" },
  offline: {
    title: "正在等待本機後端",
    body: "打包版會自動啟動 sidecar；開發模式請確認後端已在設定的開發位址（預設 http://127.0.0.1:8000）啟動並可連線。",
  },
};

const OFFLINE_IN_WINDOW = {
  title: "Carrel 暫時無法讀取文獻庫",
  body: "背景服務沒有回應，通常會在幾秒內自動恢復；若一直停在這裡，請關閉 Carrel 後重新開啟。",
};

export function BackendBanner() {
  const { backendStatus } = usePageState("backendStatus");
  if (backendStatus === "ready") return null;
  const text = backendStatus === "offline" && inShell() ? OFFLINE_IN_WINDOW : TEXTS[backendStatus];
  return (
    <div className={`backend-status ${backendStatus}`} role="status" aria-live="polite">
      <Spinner size={17} />
      <div>
        <strong>{text.title}</strong>
        <p>{text.body}</p>
      </div>
    </div>
  );
}
