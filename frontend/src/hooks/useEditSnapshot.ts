import { useCallback, useRef } from "react";

// Keeps one deep copy of a record while it is edited, so the edit can be reverted.
export function useEditSnapshot<T>(): {
  takeSnapshot: (record: T) => void;
  getSnapshot: () => T | null;
  clearSnapshot: () => void;
} {
  const snapshot = useRef<T | null>(null);
  const takeSnapshot = useCallback((record: T) => {
    snapshot.current = structuredClone(record);
  }, []);
  const getSnapshot = useCallback(() => snapshot.current, []);
  const clearSnapshot = useCallback(() => {
    snapshot.current = null;
  }, []);
  return { takeSnapshot, getSnapshot, clearSnapshot };
}
