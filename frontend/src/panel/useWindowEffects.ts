import { useEffect, useRef } from "react";
import { invoke } from "../api/bridge";
import { logError } from "../lib/logError";
import { SPLASH_HEIGHT, WINDOW_WIDTH } from "../lib/windowSize";
import { callWindow } from "./windowActions";

export const SPLASH_FALLBACK_MS = 8000;

// Hands over from the splash window once: when the settings first arrive, or
// after the fallback delay when they never do.
export function useSplashHandOver(hasSettings: boolean): void {
  const done = useRef(false);

  useEffect(() => {
    if (!hasSettings || done.current) return;
    done.current = true;
    // The size call is issued synchronously so that it precedes the panel's own sizing.
    const sized = callWindow((w) => w.setSize(WINDOW_WIDTH, SPLASH_HEIGHT)).catch((e) =>
      logError("Splash transition: setSize failed", e),
    );
    void sized.then(() =>
      invoke("close_splash").catch((e) => logError("Splash transition: close_splash failed", e)),
    );
  }, [hasSettings]);

  useEffect(() => {
    const timer = setTimeout(() => {
      if (done.current) return;
      done.current = true;
      void callWindow((w) => w.setSize(WINDOW_WIDTH, SPLASH_HEIGHT))
        .catch(() => {})
        .then(() => invoke("close_splash").catch(() => {}));
    }, SPLASH_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, []);
}

// Tells the backend what closing the window should do, and sets the system frame.
export function useWindowState(windowMode: string, closeOnX: boolean, decorations: boolean): void {
  useEffect(() => {
    invoke("set_window_mode", { mode: windowMode }).catch(() => {});
  }, [windowMode]);
  useEffect(() => {
    invoke("set_close_on_x", { close: closeOnX }).catch(() => {});
  }, [closeOnX]);
  useEffect(() => {
    callWindow((w) => w.setDecorations(decorations)).catch(() => {});
  }, [decorations]);
}
