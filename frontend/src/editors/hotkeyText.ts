// Text forms of the three triggers and their conversions; no React here.
//
// hotkey text        "<cmd>+<ctrl>+<alt>+p"   an action's direct_hotkey, the chord editor's working form
// chord display text "Super+Ctrl+Alt+V,V"     the main trigger's chord
// mouse trigger text "ctrl+shift+middle"      an action's or the main trigger's mouse_trigger
//
// The hotkey service names keys by their place on a US keyboard ("escape", "return",
// "pageup", "f1", "-", ...) and reads only <ctrl>, <alt>, <shift> and <cmd> in angle
// brackets, so the editors write every non-modifier key as the service's bare name.
// The Command modifier is the Super key here.

import { hotkeyPartLabel, namedKeyLabel } from "../lib/keyNames";

export const MODIFIER_TOKENS = ["<cmd>", "<ctrl>", "<alt>", "<shift>"] as const;

export interface KeyLike {
  key: string;
  code: string;
}

const MODIFIER_BY_KEY: Record<string, string> = {
  Control: "<ctrl>",
  Alt: "<alt>",
  Shift: "<shift>",
  Meta: "<cmd>",
  OS: "<cmd>",
  Super: "<cmd>",
};

const NAMED_BY_CODE: Record<string, string> = {
  Space: "space",
  Tab: "tab",
  Escape: "escape",
  Enter: "return",
  Backspace: "backspace",
  Delete: "delete",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
  Insert: "insert",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Semicolon: ";",
  Quote: "'",
  Backslash: "\\",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

// Characters the service can match when a key event carries no physical code.
const SERVICE_CHARACTERS = new Set("abcdefghijklmnopqrstuvwxyz0123456789`-=[];',./\\");

// The token of one key press, or null when the hotkey service could never match that key
// (keypad, F13 and up, AltGr, the extra key of international layouts, dead keys ...).
export function keyToken(e: KeyLike): string | null {
  const modifier = MODIFIER_BY_KEY[e.key];
  if (modifier) return modifier;
  const code = e.code ?? "";
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([0-9]{1,2})$/.exec(code);
  if (m) {
    const n = Number(m[1]);
    return n >= 1 && n <= 12 ? `f${n}` : null;
  }
  if (code in NAMED_BY_CODE) return NAMED_BY_CODE[code];
  if (code !== "" && code !== "Unidentified") return null;
  const ch = [...(e.key ?? "")].length === 1 ? e.key.toLowerCase() : "";
  return SERVICE_CHARACTERS.has(ch) ? ch : null;
}

export function isModifierToken(token: string): boolean {
  return (MODIFIER_TOKENS as readonly string[]).includes(token);
}

// Modifiers first in their fixed order, then the other keys in the order first pressed.
export function hotkeyTextFromTokens(pressed: readonly string[]): string {
  const modifiers = MODIFIER_TOKENS.filter((m) => pressed.includes(m));
  const keys: string[] = [];
  for (const t of pressed) if (!isModifierToken(t) && !keys.includes(t)) keys.push(t);
  return [...modifiers, ...keys].join("+");
}

const SYSTEM_CONFLICTS = new Set([
  "<ctrl>+c",
  "<ctrl>+v",
  "<ctrl>+x",
  "<ctrl>+z",
  "<ctrl>+a",
  "<ctrl>+s",
  "<alt>+<f4>",
  "<alt>+f4",
  "<alt>+<tab>",
  "<alt>+tab",
  "<cmd>+l",
  "<cmd>+e",
  "<cmd>+r",
  "<cmd>+d",
]);

// Chords the desktop or nearly every application already uses.
export function isSystemConflict(hotkey: string | null | undefined): boolean {
  return !!hotkey && SYSTEM_CONFLICTS.has(hotkey.toLowerCase());
}

// True when the text names a key besides modifiers; the service registers nothing otherwise.
export function hotkeyHasKey(hotkey: string | null | undefined): boolean {
  if (!hotkey) return false;
  return hotkey
    .split("+")
    .map((p) => p.trim())
    .some((p) => p !== "" && !/^<.*>$/.test(p));
}

function stripBrackets(part: string): string {
  return part.trim().replace(/^<+/, "").replace(/>+$/, "");
}

const CHORD_MODIFIER_NAMES: Record<string, string> = {
  ctrl: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  win: "Super",
  cmd: "Super",
};

// "<cmd>+<ctrl>+<alt>+v" -> "Super+Ctrl+Alt+V,V"; modifiers only -> "Super+Ctrl,".
export function hotkeyToChordText(hotkey: string): string {
  let last = "";
  const parts = hotkey.split("+").map((raw) => {
    const part = stripBrackets(raw);
    const name = CHORD_MODIFIER_NAMES[part.toLowerCase()];
    if (name) return name;
    last = part.toUpperCase();
    return last;
  });
  return `${parts.join("+")},${last}`;
}

const CHORD_TO_TOKEN: Record<string, string> = {
  ctrl: "<ctrl>",
  alt: "<alt>",
  option: "<alt>",
  shift: "<shift>",
  win: "<cmd>",
  cmd: "<cmd>",
  super: "<cmd>",
  meta: "<cmd>",
  command: "<cmd>",
};

// "Super+Ctrl+Alt+V,V" -> "<cmd>+<ctrl>+<alt>+v". Every modifier spelling the chord
// parser accepts becomes its token, so an older "Cmd+Ctrl+Option+V" opens as Super+Ctrl+Alt.
export function chordToHotkeyText(chord: string): string {
  const combo = chord.split(",")[0];
  return combo
    .split("+")
    .map((p) => p.trim())
    .map((p) => CHORD_TO_TOKEN[p.toLowerCase()] ?? p.toLowerCase())
    .join("+");
}


// How one "+"-part of any trigger text is shown on a badge.
export function keyPartLabel(raw: string): string {
  // The editors always use the Linux names.
  return hotkeyPartLabel(stripBrackets(raw), false);
}

// The badges of a hotkey text, in order.
export function hotkeyDisplayParts(hotkey: string): string[] {
  return hotkey
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map(keyPartLabel);
}

export interface ChordDisplay {
  keys: string[];
  repeat: string;
}

// A chord with double tap: the combination's badges, then the key pressed again.
export function chordDisplay(chord: string): ChordDisplay {
  const [first = "", ...rest] = chord.split(",").map((s) => s.trim());
  const keys = first
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map(keyPartLabel);
  const after = rest.join(",").trim();
  const lastKey = first.split("+").map((p) => p.trim()).filter((p) => p !== "").pop();
  const repeat = after !== "" ? keyPartLabel(after) : lastKey ? keyPartLabel(lastKey) : "V";
  return { keys, repeat };
}

export const MOUSE_MODIFIERS = ["ctrl", "alt", "shift"] as const;
export type MouseModifier = (typeof MOUSE_MODIFIERS)[number];

// Pointer button numbers as the page sees them: 1 middle, 3 back, 4 forward.
export function mouseButtonName(button: number): "middle" | "x1" | "x2" | null {
  if (button === 1) return "middle";
  if (button === 3) return "x1";
  if (button === 4) return "x2";
  return null;
}

export function mouseModifierForKey(key: string): MouseModifier | null {
  if (key === "Control") return "ctrl";
  if (key === "Alt") return "alt";
  if (key === "Shift") return "shift";
  return null;
}

// Held modifiers in their fixed order, then the button; null for an unsupported button.
export function mouseTriggerText(button: number, held: Iterable<string>): string | null {
  const name = mouseButtonName(button);
  if (!name) return null;
  const set = new Set(held);
  return [...MOUSE_MODIFIERS.filter((m) => set.has(m)), name].join("+");
}

const MOUSE_BUTTON_KEYS: Record<string, string> = {
  middle: "label.mouse_middle",
  x1: "label.mouse_back",
  x2: "label.mouse_forward",
};

// "ctrl+x1" -> ["Ctrl", "Mouse Back"].
export function mouseTriggerDisplayParts(trigger: string, t: (key: string) => string): string[] {
  return trigger
    .split("+")
    .map((p) => p.trim())
    .filter((p) => p !== "")
    .map((p) => {
      const buttonKey = MOUSE_BUTTON_KEYS[p.toLowerCase()];
      if (buttonKey) return `${t("label.mouse_prefix")} ${t(buttonKey)}`;
      return namedKeyLabel(p, false) ?? p;
    });
}
