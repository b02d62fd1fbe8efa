// Badge rows for stored triggers, with key names as they read on a Linux keyboard.
//
//   <HotkeyTextDisplay hotkey={action.direct_hotkey} placeholder={t("placeholder.no_hotkey")} />
//   <MouseTriggerDisplay trigger={action.mouse_trigger} placeholder={t("placeholder.no_mouse_trigger")} />
//   <ChordBadges chord="Super+Ctrl+V,V" />      (a main chord pressed twice)
//
// size defaults to "small"; an empty trigger shows its placeholder in italics.
import { useApp } from "../store/AppContext";
import { chordDisplay, hotkeyDisplayParts, mouseTriggerDisplayParts } from "./hotkeyText";
import "./editors.css";

type Size = "large" | "small";

export function Badges({ parts, size = "small" }: { parts: string[]; size?: Size }) {
  return (
    <span className="hotkey-badges" aria-label={parts.join("+")}>
      {parts.map((part, i) => (
        <kbd key={i} className={`hotkey-badge hotkey-badge--${size}`}>
          {part}
        </kbd>
      ))}
    </span>
  );
}

function Empty({ placeholder }: { placeholder?: string }) {
  return <span className="hotkey-display hotkey-display--empty">{placeholder ?? ""}</span>;
}

export function HotkeyTextDisplay(props: { hotkey?: string | null; placeholder?: string; size?: Size }) {
  if (!props.hotkey) return <Empty placeholder={props.placeholder} />;
  return (
    <span className="hotkey-display">
      <Badges parts={hotkeyDisplayParts(props.hotkey)} size={props.size} />
    </span>
  );
}

export function ChordBadges(props: { chord: string; size?: Size }) {
  const { keys, repeat } = chordDisplay(props.chord);
  return (
    <span className="hotkey-display hotkey-chord">
      <Badges parts={keys} size={props.size} />
      <span className="hotkey-chord-separator">,</span>
      <Badges parts={[repeat]} size={props.size} />
    </span>
  );
}

export function MouseTriggerDisplay(props: { trigger?: string | null; placeholder?: string; size?: Size }) {
  const { t } = useApp();
  if (!props.trigger) return <Empty placeholder={props.placeholder} />;
  return (
    <span className="hotkey-display">
      <Badges parts={mouseTriggerDisplayParts(props.trigger, t)} size={props.size} />
    </span>
  );
}
