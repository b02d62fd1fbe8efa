import { useCallback, useRef } from "react";

// Runs changes one after another: each starts once the one before has been answered.
// A blur's save and the click that caused the blur must reach the backend in the order
// they were made, or the older record, arriving last, wins.
export function useInOrder(): <T>(change: () => Promise<T>) => Promise<T> {
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  return useCallback(<T,>(change: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(change, change);
    queue.current = next.catch(() => undefined);
    return next;
  }, []);
}
