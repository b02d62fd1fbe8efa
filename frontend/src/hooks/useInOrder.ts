import { useCallback, useRef } from "react";

// Runs changes one after another: each starts once the one before has been answered.
// A blur's save and the click that caused the blur must reach the backend in the order
// they were made, or the older record, arriving last, wins. Changes with different keys
// (one record each) do not wait for each other: a slow answer about one record holds
// back only the later changes of that record.
export function useInOrder(): <T>(change: () => Promise<T>, key?: string) => Promise<T> {
  const queues = useRef(new Map<string, Promise<unknown>>());
  return useCallback(<T,>(change: () => Promise<T>, key = ""): Promise<T> => {
    const tails = queues.current;
    const next = (tails.get(key) ?? Promise.resolve()).then(change, change);
    const tail = next.catch(() => undefined);
    tails.set(key, tail);
    void tail.then(() => {
      if (tails.get(key) === tail) tails.delete(key);
    });
    return next;
  }, []);
}
