import { isApplePlatform } from "./platform";

// Display names of key and modifier names in trigger texts.

// Linux users know the logo key as Super; the hotkey service also spells some keys
// without underscores ("pageup", "escape", "return").
const NAMES: Record<string, string | { apple: string; other: string }> = {
  ctrl: "Ctrl",
  ctrl_l: "Ctrl",
  ctrl_r: "Ctrl",
  control: "Ctrl",
  alt: { apple: "Option", other: "Alt" },
  alt_l: { apple: "Option", other: "Alt" },
  alt_r: { apple: "Option", other: "Alt" },
  option: { apple: "Option", other: "Alt" },
  alt_gr: "AltGr",
  shift: "Shift",
  shift_l: "Shift",
  shift_r: "Shift",
  win: { apple: "Cmd", other: "Super" },
  cmd: { apple: "Cmd", other: "Super" },
  cmd_l: { apple: "Cmd", other: "Super" },
  cmd_r: { apple: "Cmd", other: "Super" },
  super: { apple: "Cmd", other: "Super" },
  meta: { apple: "Cmd", other: "Super" },
  command: { apple: "Cmd", other: "Super" },
  space: "Space",
  tab: "Tab",
  esc: "Esc",
  escape: "Esc",
  enter: "Enter",
  return: "Enter",
  backspace: "Bksp",
  delete: "Del",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
  home: "Home",
  end: "End",
  page_up: "PgUp",
  page_down: "PgDn",
  pageup: "PgUp",
  pagedown: "PgDn",
  insert: "Ins",
};

// The fixed display name of a key or modifier name, if it has one.
export function namedKeyLabel(name: string, apple: boolean = isApplePlatform()): string | undefined {
  const key = name.toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(NAMES, key)) return undefined;
  const named = NAMES[key];
  return typeof named === "string" ? named : apple ? named.apple : named.other;
}

// Display name of one part of a hotkey text such as "<ctrl>".
export function hotkeyPartLabel(part: string, apple: boolean = isApplePlatform()): string {
  let p = part.trim();
  if (p.startsWith("<") && p.endsWith(">") && p.length >= 2) p = p.slice(1, -1).trim();
  const named = namedKeyLabel(p, apple);
  if (named !== undefined) return named;
  if ([...p].length === 1 || /^f\d+$/i.test(p)) return p.toUpperCase();
  return p.charAt(0).toUpperCase() + p.slice(1);
}

export function hotkeyParts(hotkey: string, apple: boolean = isApplePlatform()): string[] {
  return hotkey
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map((p) => hotkeyPartLabel(p, apple));
}
