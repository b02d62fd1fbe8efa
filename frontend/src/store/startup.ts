import { backendApi } from "../api/backendApi";
import { appWindow, listen } from "../api/bridge";
import { logError } from "../lib/logError";
import type { AppAction, ClipboardPreview } from "./types";

export const HEALTH_ATTEMPTS = 100;
export const HEALTH_RETRY_MS = 50;
export const REFRESH_DEBOUNCE_MS = 300;

export interface StartupDeps {
  dispatch: (action: AppAction) => void;
  refreshData: () => Promise<void>;
  refreshHistory: () => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function showMainWindow(): Promise<void> {
  const w = appWindow();
  await w.show();
  await w.unminimize();
  await w.setFocus();
}

// Runs the start-up sequence; the returned function tears it down (safe at any point).
export function startApp({ dispatch, refreshData, refreshHistory }: StartupDeps): () => void {
  let cancelled = false;
  let refreshTimer: ReturnType<typeof setTimeout> | null = null;
  const unlisteners: (() => void)[] = [];

  const removeAll = () => {
    for (const unlisten of unlisteners.splice(0)) {
      try {
        unlisten();
      } catch (e) {
        logError("Failed to remove listener", e);
      }
    }
  };

  const run = async () => {
    for (let attempt = 0; attempt < HEALTH_ATTEMPTS && !cancelled; attempt++) {
      try {
        await backendApi.getHealth();
        break;
      } catch {
        await sleep(HEALTH_RETRY_MS);
      }
    }
    if (cancelled) return;

    await refreshData();
    await refreshHistory();
    if (cancelled) return;

    backendApi
      .getClipboardPreview()
      .then((preview) => {
        if (!cancelled) {
          dispatch({ type: "SET_CLIPBOARD_PREVIEW", payload: preview as ClipboardPreview });
        }
      })
      .catch(() => {});

    const subscriptions: [string, (payload: unknown) => void][] = [
      [
        "refresh",
        () => {
          if (refreshTimer !== null) clearTimeout(refreshTimer);
          refreshTimer = setTimeout(() => {
            refreshTimer = null;
            void refreshData();
            void refreshHistory();
          }, REFRESH_DEBOUNCE_MS);
        },
      ],
      [
        "clipboard-changed",
        () => {
          backendApi
            .getClipboardPreview()
            .then((preview) => {
              if (!cancelled) {
                dispatch({ type: "SET_CLIPBOARD_PREVIEW", payload: preview as ClipboardPreview });
              }
            })
            .catch(() => {});
        },
      ],
      [
        "show-window",
        () => {
          showMainWindow().catch((e) => logError("Failed to show window", e));
        },
      ],
      [
        "start-recording",
        (payload) => {
          window.dispatchEvent(new CustomEvent("hotkey-start-recording", { detail: payload }));
        },
      ],
      [
        "action-error",
        (payload) => {
          // The message is raised even when the window cannot be brought up,
          // so it is there the next time the panel is opened.
          showMainWindow()
            .catch((e) => logError("Failed to handle action-error event", e))
            .finally(() => {
              if (!cancelled) window.dispatchEvent(new CustomEvent("action-error", { detail: payload }));
            });
        },
      ],
    ];

    for (const [event, handler] of subscriptions) {
      let unlisten: () => void;
      try {
        unlisten = await listen(event, (e) => handler(e.payload));
      } catch (e) {
        logError(`Failed to listen to ${event}`, e);
        continue;
      }
      unlisteners.push(unlisten);
      if (cancelled) {
        removeAll();
        return;
      }
    }

    dispatch({ type: "SET_STATUS", payload: "connected" });
  };

  void run();

  return () => {
    cancelled = true;
    if (refreshTimer !== null) {
      clearTimeout(refreshTimer);
      refreshTimer = null;
    }
    removeAll();
  };
}
