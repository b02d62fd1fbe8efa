import { useCallback, useEffect, useRef, useState } from "react";

export const BADGE_MS = 1500;

// One badge at a time; an older badge's timer never clears a newer one.
export function useFlashBadge() {
  const [badge, setBadge] = useState<{ key: string; text: string; serial: number } | null>(null);
  const serial = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach((id) => clearTimeout(id));
  }, []);

  const flash = useCallback((key: string, text: string) => {
    serial.current += 1;
    const mine = serial.current;
    setBadge({ key, text, serial: mine });
    const id = setTimeout(() => {
      timers.current.delete(id);
      setBadge((b) => (b && b.serial === mine ? null : b));
    }, BADGE_MS);
    timers.current.add(id);
  }, []);

  const badgeFor = (key: string) => (badge && badge.key === key ? badge.text : null);

  return { flash, badgeFor };
}
