import { hotkeyParts } from "../lib/keyNames";

export { hotkeyPartLabel, hotkeyParts, namedKeyLabel } from "../lib/keyNames";

export function HotkeyBadges({ hotkey, size = "large" }: { hotkey: string; size?: "large" | "small" }) {
  const parts = hotkeyParts(hotkey);
  return (
    <span className="hotkey-badges" aria-label={parts.join("+")}>
      {parts.map((label, i) => (
        <kbd key={i} className={`hotkey-badge hotkey-badge--${size}`}>
          {label}
        </kbd>
      ))}
    </span>
  );
}
