import { describe, expect, it } from "vitest";
import {
  chordDisplay,
  chordToHotkeyText,
  hotkeyDisplayParts,
  hotkeyHasKey,
  hotkeyTextFromTokens,
  hotkeyToChordText,
  isSystemConflict,
  keyToken,
  mouseTriggerDisplayParts,
  mouseTriggerText,
} from "../../src/editors/hotkeyText";
import {
  serviceKeyNames,
  serviceParseActionHotkey,
  serviceParseChord,
  serviceParseMouseTrigger,
} from "./hotkeyService";

// Every physical key the service names, as the page reports it: [code, key, service name].
const PHYSICAL_KEYS: [string, string, string][] = [
  ..."abcdefghijklmnopqrstuvwxyz".split("").map((c): [string, string, string] => [`Key${c.toUpperCase()}`, c, c]),
  ..."0123456789".split("").map((d): [string, string, string] => [`Digit${d}`, d, d]),
  ...Array.from({ length: 12 }, (_, i): [string, string, string] => [`F${i + 1}`, `F${i + 1}`, `f${i + 1}`]),
  ["Escape", "Escape", "escape"],
  ["Enter", "Enter", "return"],
  ["Space", " ", "space"],
  ["Tab", "Tab", "tab"],
  ["Backspace", "Backspace", "backspace"],
  ["Delete", "Delete", "delete"],
  ["Insert", "Insert", "insert"],
  ["Home", "Home", "home"],
  ["End", "End", "end"],
  ["PageUp", "PageUp", "pageup"],
  ["PageDown", "PageDown", "pagedown"],
  ["ArrowUp", "ArrowUp", "up"],
  ["ArrowDown", "ArrowDown", "down"],
  ["ArrowLeft", "ArrowLeft", "left"],
  ["ArrowRight", "ArrowRight", "right"],
  ["Backquote", "`", "`"],
  ["Minus", "-", "-"],
  ["Equal", "=", "="],
  ["BracketLeft", "[", "["],
  ["BracketRight", "]", "]"],
  ["Semicolon", ";", ";"],
  ["Quote", "'", "'"],
  ["Backslash", "\\", "\\"],
  ["Comma", ",", ","],
  ["Period", ".", "."],
  ["Slash", "/", "/"],
];

describe("recorded keys and the hotkey service", () => {
  it("every key the service can match is recordable, and nothing else", () => {
    const names = serviceKeyNames();
    expect(names.size).toBe(74);
    expect(new Set(PHYSICAL_KEYS.map(([, , name]) => name))).toEqual(names);
  });

  it("an action hotkey recorded from any named key registers that key with its modifiers", () => {
    for (const [code, key, name] of PHYSICAL_KEYS) {
      const text = hotkeyTextFromTokens(["<ctrl>", "<cmd>", keyToken({ code, key })!]);
      expect(serviceParseActionHotkey(text), `${code} -> ${text}`).toEqual({ key: name, modifiers: ["cmd", "ctrl"] });
    }
  });

  it("a main chord recorded from any named key but the comma parses to that key", () => {
    for (const [code, key, name] of PHYSICAL_KEYS) {
      if (name === ",") continue;
      const chord = hotkeyToChordText(hotkeyTextFromTokens(["<alt>", "<shift>", keyToken({ code, key })!]));
      expect(serviceParseChord(chord), `${code} -> ${chord}`).toEqual({ key: name, modifiers: ["alt", "shift"] });
    }
  });

  it("letters, digits and punctuation come from the physical key, whatever the layout types", () => {
    const cases: [{ code: string; key: string }, string][] = [
      [{ code: "KeyZ", key: "y" }, "z"], // German layout
      [{ code: "KeyQ", key: "a" }, "q"], // French layout
      [{ code: "Digit2", key: "é" }, "2"],
      [{ code: "Digit1", key: "!" }, "1"], // Shift held
      [{ code: "Minus", key: "_" }, "-"],
      [{ code: "Semicolon", key: "ö" }, ";"],
      [{ code: "KeyA", key: "A" }, "a"],
    ];
    for (const [event, token] of cases) expect(keyToken(event), JSON.stringify(event)).toBe(token);
  });

  it("modifiers come from the logical key; keys the service never sees give nothing", () => {
    const cases: [{ code: string; key: string }, string | null][] = [
      [{ code: "ControlLeft", key: "Control" }, "<ctrl>"],
      [{ code: "ControlRight", key: "Control" }, "<ctrl>"],
      [{ code: "AltLeft", key: "Alt" }, "<alt>"],
      [{ code: "ShiftRight", key: "Shift" }, "<shift>"],
      [{ code: "MetaLeft", key: "Meta" }, "<cmd>"],
      [{ code: "OSLeft", key: "OS" }, "<cmd>"],
      [{ code: "MetaRight", key: "Super" }, "<cmd>"],
      [{ code: "AltRight", key: "AltGraph" }, null],
      [{ code: "CapsLock", key: "CapsLock" }, null],
      [{ code: "Numpad1", key: "1" }, null],
      [{ code: "NumpadAdd", key: "+" }, null],
      [{ code: "NumpadEnter", key: "Enter" }, null],
      [{ code: "F13", key: "F13" }, null],
      [{ code: "IntlBackslash", key: "<" }, null],
      [{ code: "PrintScreen", key: "PrintScreen" }, null],
      [{ code: "Quote", key: "Dead" }, "'"],
      // Events without a physical code fall back to the character typed.
      [{ code: "", key: "K" }, "k"],
      [{ code: "Unidentified", key: "/" }, "/"],
      [{ code: "", key: "+" }, null],
      [{ code: "", key: "ß" }, null],
      [{ code: "", key: "Enter" }, null],
    ];
    for (const [event, token] of cases) expect(keyToken(event), JSON.stringify(event)).toBe(token);
  });

  it("orders modifiers first and keeps the other keys in press order", () => {
    const cases: [string[], string][] = [
      [["<shift>", "<cmd>", "k"], "<cmd>+<shift>+k"],
      [["<alt>", "<ctrl>", "<shift>", "<cmd>", "p"], "<cmd>+<ctrl>+<alt>+<shift>+p"],
      [["b", "<ctrl>", "a"], "<ctrl>+b+a"],
      [["<ctrl>"], "<ctrl>"],
      [["f5"], "f5"],
      [[], ""],
    ];
    for (const [pressed, text] of cases) expect(hotkeyTextFromTokens(pressed)).toBe(text);
  });
});

describe("main chord text", () => {
  it("hotkey text becomes chord text with Linux key names and the repeated key", () => {
    const cases: [string, string][] = [
      ["<cmd>+<ctrl>+<alt>+v", "Super+Ctrl+Alt+V,V"],
      ["<ctrl>+<shift>+f1", "Ctrl+Shift+F1,F1"],
      ["<ctrl>+escape", "Ctrl+ESCAPE,ESCAPE"],
      ["<cmd>+<ctrl>", "Super+Ctrl,"],
      ["<ctrl>+a+b", "Ctrl+A+B,B"],
      ["<alt>+\\", "Alt+\\,\\"],
    ];
    for (const [hotkey, chord] of cases) expect(hotkeyToChordText(hotkey), hotkey).toBe(chord);
  });

  it("chord text opens as hotkey text, reading every modifier spelling the service accepts", () => {
    const cases: [string, string][] = [
      ["Super+Ctrl+Alt+V,V", "<cmd>+<ctrl>+<alt>+v"],
      ["Cmd+Ctrl+Option+V", "<cmd>+<ctrl>+<alt>+v"],
      ["Win+Shift+K,K", "<cmd>+<shift>+k"],
      ["Meta+Command+F1,F1", "<cmd>+<cmd>+f1"],
      [" Ctrl + PAGEUP ,PAGEUP", "<ctrl>+pageup"],
      ["V", "v"],
    ];
    for (const [chord, hotkey] of cases) expect(chordToHotkeyText(chord), chord).toBe(hotkey);
  });

  it("a stored chord saved back unchanged means the same chord to the service", () => {
    const stored = [
      "Cmd+Ctrl+Option+V",
      "Cmd+Ctrl+Option+V,V",
      "Super+Alt+PAGEDOWN,PAGEDOWN",
      "ctrl+shift+`,`",
      "Win+F12",
    ];
    for (const chord of stored) {
      const again = hotkeyToChordText(chordToHotkeyText(chord));
      expect(serviceParseChord(again), `${chord} -> ${again}`).toEqual(serviceParseChord(chord));
    }
  });

  it("a chord of modifiers only names no key, so the service would refuse it", () => {
    expect(serviceParseChord(hotkeyToChordText("<cmd>+<ctrl>"))).toBe("Chord key is empty");
    const cases: [string | null, boolean][] = [
      ["<cmd>+<ctrl>", false],
      ["<ctrl>+k", true],
      ["f4", true],
      ["", false],
      [null, false],
    ];
    for (const [hotkey, has] of cases) expect(hotkeyHasKey(hotkey), String(hotkey)).toBe(has);
  });

  it("double-tap display shows the combination and the key pressed again", () => {
    const cases: [string, string[], string][] = [
      ["Super+Ctrl+Alt+V,V", ["Super", "Ctrl", "Alt", "V"], "V"],
      ["Cmd+Ctrl+Option+V", ["Super", "Ctrl", "Alt", "V"], "V"],
      ["Ctrl+K,L", ["Ctrl", "K"], "L"],
      ["Ctrl+ESCAPE,ESCAPE", ["Ctrl", "Esc"], "Esc"],
      ["Super+Ctrl,", ["Super", "Ctrl"], "Ctrl"],
      ["", [], "V"],
    ];
    for (const [chord, keys, repeat] of cases) expect(chordDisplay(chord), chord).toEqual({ keys, repeat });
  });
});

describe("hotkey text display", () => {
  it("names each part as a Linux keyboard labels it", () => {
    const cases: [string, string[]][] = [
      ["<cmd>+<ctrl>+<alt>+<shift>+p", ["Super", "Ctrl", "Alt", "Shift", "P"]],
      ["<ctrl>+pageup", ["Ctrl", "PgUp"]],
      ["<alt>+return", ["Alt", "Enter"]],
      ["escape", ["Esc"]],
      ["<ctrl>+f11", ["Ctrl", "F11"]],
      ["<shift>+up", ["Shift", "↑"]],
      ["<ctrl>+/", ["Ctrl", "/"]],
      ["<esc>+<page_down>", ["Esc", "PgDn"]],
      ["<ctrl>+backspace", ["Ctrl", "Bksp"]],
    ];
    for (const [hotkey, parts] of cases) expect(hotkeyDisplayParts(hotkey), hotkey).toEqual(parts);
  });

  it("flags the combinations the desktop already uses", () => {
    const cases: [string | null, boolean][] = [
      ["<ctrl>+c", true],
      ["<CTRL>+V", true],
      ["<ctrl>+a", true],
      ["<alt>+f4", true],
      ["<alt>+tab", true],
      ["<cmd>+l", true],
      ["<ctrl>+<shift>+c", false],
      ["<cmd>+<ctrl>+c", false],
      ["<ctrl>+q", false],
      ["<alt>+f5", false],
      [null, false],
    ];
    for (const [hotkey, conflict] of cases) expect(isSystemConflict(hotkey), String(hotkey)).toBe(conflict);
  });
});

describe("mouse trigger text", () => {
  it("held modifiers in their fixed order, then the button; the service reads it back unchanged", () => {
    const cases: [number, string[], string | null][] = [
      [1, [], "middle"],
      [3, ["shift", "ctrl"], "ctrl+shift+x1"],
      [4, ["alt"], "alt+x2"],
      [1, ["shift", "alt", "ctrl"], "ctrl+alt+shift+middle"],
      [0, ["ctrl"], null],
      [2, [], null],
      [5, [], null],
    ];
    for (const [button, held, text] of cases) {
      expect(mouseTriggerText(button, held), `${button} ${held}`).toBe(text);
      if (text) expect(serviceParseMouseTrigger(text)).toBe(text);
    }
  });

  it("shows buttons by their names and modifiers as keys", () => {
    const t = (key: string) =>
      ({
        "label.mouse_prefix": "Mouse",
        "label.mouse_middle": "Middle",
        "label.mouse_back": "Back",
        "label.mouse_forward": "Forward",
      })[key] ?? key;
    const cases: [string, string[]][] = [
      ["ctrl+shift+x1", ["Ctrl", "Shift", "Mouse Back"]],
      ["middle", ["Mouse Middle"]],
      ["alt+x2", ["Alt", "Mouse Forward"]],
      ["hyper+middle", ["hyper", "Mouse Middle"]],
    ];
    for (const [trigger, parts] of cases) expect(mouseTriggerDisplayParts(trigger, t), trigger).toEqual(parts);
  });
});
