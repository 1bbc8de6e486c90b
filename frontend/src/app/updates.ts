// The update check (at start and every 6 hours) and the install of a found offer with its
// progress, followed by a restart. A check that finds nothing or fails shows nothing.
import { checkForUpdate, downloadAndInstall, restart } from "../bridge";
import { NO_PROGRESS, applyNotice, downloadMessage, percentOf, type ProgressNotice } from "../progress";
import { failureMessage } from "../reply";
import { installUnderway, type Store } from "../state";

export const UPDATE_INTERVAL_MS = 360 * 60 * 1000;
export const UPDATE_FALLBACK = "更新失敗，稍後再試";

export interface Updates {
  check(): Promise<void>;
  install(): Promise<void>;
  dismiss(): void;
  stop(): void;
}

export function startUpdates(store: Store): Updates {
  let stopped = false;

  const check = async () => {
    if (installUnderway(store.get())) return;
    let offer;
    try {
      offer = await checkForUpdate();
    } catch {
      return;
    }
    if (stopped) return;
    if (!offer) {
      store.dispatch({ type: "update", updateState: store.get().updateState, pendingUpdate: null });
      return;
    }
    store.dispatch({
      type: "update",
      pendingUpdate: offer,
      updateState: { status: "available", message: `有新版 v${offer.version}・點此更新` },
    });
  };

  const install = async () => {
    const { pendingUpdate } = store.get();
    if (!pendingUpdate || installUnderway(store.get())) return;
    const version = pendingUpdate.version;
    store.dispatch({ type: "update", updateState: { status: "downloading", message: `下載中 v${version}` } });
    let count = NO_PROGRESS;
    const onNotice = (notice: ProgressNotice) => {
      if (store.get().updateState.status !== "downloading") return;
      count = applyNotice(count, notice);
      const percent = percentOf(count);
      store.dispatch({
        type: "update",
        updateState: { status: "downloading", message: downloadMessage(percent, version), progress: percent ?? undefined },
      });
    };
    try {
      await downloadAndInstall(onNotice);
      store.dispatch({
        type: "update",
        pendingUpdate: null,
        updateState: { status: "restarting", message: "更新完成，重新啟動" },
      });
      await restart();
    } catch (error) {
      store.dispatch({ type: "update", updateState: { status: "error", message: failureMessage(error, UPDATE_FALLBACK) } });
    }
  };

  void check();
  const timer = setInterval(() => void check(), UPDATE_INTERVAL_MS);

  return {
    check,
    install,
    dismiss: () => store.dispatch({ type: "update", updateState: { status: "idle", message: "" } }),
    stop() {
      stopped = true;
      clearInterval(timer);
    },
  };
}
