// What the hotkey service reads from the texts the editors write, kept beside the
// tests so the editors are checked against the service's rules rather than their own.
import keyNamesSource from "../../../src/infrastructure/hotkeys/key_names.cpp?raw";

export interface ParsedChord {
  key: string;
  modifiers: string[];
}

const trim = (s: string) => s.replace(/^[ \t\n\r\f\v]+|[ \t\n\r\f\v]+$/g, "");

const CHORD_MODIFIERS: Record<string, string> = {
  ctrl: "ctrl",
  alt: "alt",
  option: "alt",
  shift: "shift",
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  super: "cmd",
  win: "cmd",
};

const HOTKEY_MODIFIERS: Record<string, string> = {
  alt: "alt",
  option: "alt",
  ctrl: "ctrl",
  shift: "shift",
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  super: "cmd",
};

export function serviceParseChord(text: string): ParsedChord | string {
  const chord = trim(text);
  if (chord === "") return "Chord cannot be empty";
  if (new TextEncoder().encode(chord).length > 200) return "Chord string too long";
  const segments = chord.split(",");
  const combo = trim(segments[0]);
  if (combo === "") return "Chord combo segment is empty";
  const tokens = combo.split("+");
  const key = trim(segments.length === 1 ? tokens[tokens.length - 1] : segments[segments.length - 1]).toLowerCase();
  if (key === "") return "Chord key is empty";
  const modifiers = new Set<string>();
  for (const token of tokens.slice(0, -1)) {
    const m = CHORD_MODIFIERS[trim(token).toLowerCase()];
    if (m) modifiers.add(m);
  }
  if (modifiers.size === 0) modifiers.add("ctrl");
  return { key, modifiers: [...modifiers].sort() };
}

export function serviceParseActionHotkey(text: string): ParsedChord | null {
  let key: string | null = null;
  const modifiers = new Set<string>();
  for (const part of text.split("+")) {
    const token = trim(part);
    if (token.length >= 2 && token.startsWith("<") && token.endsWith(">")) {
      const m = HOTKEY_MODIFIERS[token.slice(1, -1)];
      if (m) modifiers.add(m);
    } else {
      key = token.toLowerCase();
    }
  }
  return key === null ? null : { key, modifiers: [...modifiers].sort() };
}

export function serviceParseMouseTrigger(text: string): string | null {
  let button: string | null = null;
  const held = new Set<string>();
  for (const part of text.split("+")) {
    const token = trim(part).toLowerCase();
    if (token === "middle" || token === "x1" || token === "x2") button = token;
    else if (token === "ctrl" || token === "alt" || token === "shift") held.add(token);
  }
  if (!button) return null;
  return [...["ctrl", "alt", "shift"].filter((m) => held.has(m)), button].join("+");
}

// The key names the service can match, read from its own table.
export function serviceKeyNames(): Set<string> {
  const table = keyNamesSource.slice(keyNamesSource.indexOf("kKeys"), keyNamesSource.indexOf("kModifierKeys"));
  const names = new Set<string>();
  for (const m of table.matchAll(/\{\d+,\s*"((?:[^"\\]|\\.)*)"\}/g)) names.add(m[1].replace(/\\\\/g, "\\"));
  return names;
}
