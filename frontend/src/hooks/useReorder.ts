import { useCallback } from "react";

// Moves one element of a list up or down by swapping it with its neighbour, then
// sends the whole order to the backend and reloads.
export function useReorder<T extends object>(
  list: T[],
  keyName: keyof T & string,
  reorderFn: (order: string[]) => Promise<unknown>,
  reloadFn: () => Promise<unknown> | void,
): { handleMove: (key: string | number, delta: number) => Promise<void> } {
  const handleMove = useCallback(
    async (key: string | number, delta: number) => {
      const index = list.findIndex((item) => String(item[keyName]) === String(key));
      if (index < 0) return;
      const target = index + delta;
      if (target < 0 || target >= list.length) return;
      const moved = [...list];
      [moved[index], moved[target]] = [moved[target], moved[index]];
      await reorderFn(moved.map((item) => String(item[keyName])));
      await reloadFn();
    },
    [list, keyName, reorderFn, reloadFn],
  );
  return { handleMove };
}
