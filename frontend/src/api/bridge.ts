// Typed access to the object the shell injects into every page before its scripts run.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface BridgeWindow {
  label: string;
  setSize(width: number, height: number): Promise<void>;
  show(): Promise<void>;
  hide(): Promise<void>;
  minimize(): Promise<void>;
  unminimize(): Promise<void>;
  setFocus(): Promise<void>;
  close(): Promise<void>;
  setDecorations(decorated: boolean): Promise<void>;
  requestUserAttention(): Promise<void>;
  startDragging(): Promise<void>;
}

export interface KorvalaBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  window: BridgeWindow;
  openUrl(url: string): Promise<void>;
}

declare global {
  interface Window {
    __KORVALA__?: KorvalaBridge;
  }
}

// Looked up on every use so tests can swap the object.
export function bridge(): KorvalaBridge {
  const b = window.__KORVALA__;
  if (!b) throw new Error("The backend bridge is not available");
  return b;
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(
  event: string,
  handler: (e: BridgeEvent<T>) => void,
): Promise<() => void> {
  try {
    return bridge().listen(event, handler as (e: BridgeEvent) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function emit(event: string, payload?: unknown): Promise<void> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function appWindow(): BridgeWindow {
  return bridge().window;
}

export function openUrl(url: string): Promise<void> {
  try {
    return bridge().openUrl(url);
  } catch (e) {
    return Promise.reject(e);
  }
}
