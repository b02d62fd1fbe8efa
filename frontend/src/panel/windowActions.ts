import { appWindow, type BridgeWindow } from "../api/bridge";
import { logError } from "../lib/logError";

export const DEFAULT_WINDOW_MODE = "usually_tray";
export const ATTENTION_DELAY_MS = 200;

const isTrayMode = (mode: string) => mode === "usually_tray" || mode === "always_tray";
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const nothing = async () => {};

// A window call whose failure, including a missing bridge, arrives as a rejection.
export function callWindow<T>(fn: (w: BridgeWindow) => Promise<T>): Promise<T> {
  try {
    return fn(appWindow());
  } catch (e) {
    return Promise.reject(e);
  }
}

export async function closeMainWindow(closeOnX: boolean, mode: string): Promise<void> {
  const w = appWindow();
  if (closeOnX) await w.close();
  else if (isTrayMode(mode)) await w.hide();
  else await w.minimize();
}

export async function minimiseMainWindow(mode: string): Promise<void> {
  const w = appWindow();
  if (isTrayMode(mode)) await w.hide();
  else await w.minimize();
}

// Gets the panel out of the way before an answer is pasted into another
// application; resolves with the step that undoes it once the run is over.
export async function prepareForOutput(paste: boolean, mode: string): Promise<() => Promise<void>> {
  if (!paste) return nothing;
  let w: BridgeWindow;
  try {
    w = appWindow();
  } catch (e) {
    logError("Failed to prepare for output", e);
    return nothing;
  }
  if (mode === "always_tray") {
    await w.hide().catch((e) => logError("Failed to hide window", e));
    return nothing;
  }
  await w.minimize().catch((e) => logError("Failed to minimize window", e));
  await sleep(ATTENTION_DELAY_MS);
  await w.requestUserAttention().catch((e) => logError("Failed to request attention", e));
  return async () => {
    // The bridge has no call to withdraw the attention request; the window
    // manager drops it when the window is next activated.
    if (mode === "usually_tray") await w.hide();
  };
}
