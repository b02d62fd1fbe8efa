import { useCallback, useState } from "react";

// A slider shows the value being dragged until the save it started has settled;
// the store only changes when the backend answers.
export function usePendingValue<T>(stored: T): [T, (value: T, saving: Promise<unknown>) => void] {
  const [pending, setPending] = useState<{ value: T } | null>(null);
  const track = useCallback((value: T, saving: Promise<unknown>) => {
    const mine = { value };
    setPending(mine);
    void saving.finally(() => setPending((current) => (current === mine ? null : current)));
  }, []);
  return [pending ? pending.value : stored, track];
}
