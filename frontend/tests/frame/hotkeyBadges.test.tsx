import { render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { HotkeyBadges, hotkeyPartLabel, hotkeyParts } from "../../src/components/HotkeyBadges";
import { isApplePlatform } from "../../src/lib/platform";
import { cleanup } from "@testing-library/react";

afterEach(cleanup);

describe("hotkey part names", () => {
  it.each([
    ["ctrl", "Ctrl", "Ctrl"],
    ["<ctrl_l>", "Ctrl", "Ctrl"],
    ["CTRL_R", "Ctrl", "Ctrl"],
    ["alt", "Alt", "Option"],
    ["<alt_r>", "Alt", "Option"],
    ["alt_gr", "AltGr", "AltGr"],
    ["shift_l", "Shift", "Shift"],
    ["cmd", "Super", "Cmd"],
    ["<cmd_r>", "Super", "Cmd"],
    ["super", "Super", "Cmd"],
    ["win", "Super", "Cmd"],
    ["space", "Space", "Space"],
    ["esc", "Esc", "Esc"],
    ["backspace", "Bksp", "Bksp"],
    ["delete", "Del", "Del"],
    ["up", "↑", "↑"],
    ["right", "→", "→"],
    ["page_down", "PgDn", "PgDn"],
    ["pageup", "PgUp", "PgUp"],
    ["escape", "Esc", "Esc"],
    ["return", "Enter", "Enter"],
    ["insert", "Ins", "Ins"],
    ["v", "V", "V"],
    [" <p> ", "P", "P"],
    ["f12", "F12", "F12"],
    ["F3", "F3", "F3"],
    ["menu", "Menu", "Menu"],
    ["print_screen", "Print_screen", "Print_screen"],
  ])("%s -> %s (elsewhere) / %s (Apple)", (part, other, apple) => {
    expect(hotkeyPartLabel(part, false)).toBe(other);
    expect(hotkeyPartLabel(part, true)).toBe(apple);
  });

  it("splits at + and drops empty parts", () => {
    expect(hotkeyParts("<cmd>+<ctrl>+<alt>+p", false)).toEqual(["Super", "Ctrl", "Alt", "P"]);
    expect(hotkeyParts(" ctrl + shift + ", false)).toEqual(["Ctrl", "Shift"]);
  });

  it.each([
    ["MacIntel", true],
    ["iPhone", true],
    ["iPad", true],
    ["Linux x86_64", false],
    ["Win32", false],
  ])("platform %s is Apple: %s", (platform, apple) => {
    expect(isApplePlatform(platform as string)).toBe(apple);
  });

  it("renders one badge per part in the requested size", () => {
    const { container } = render(<HotkeyBadges hotkey="<ctrl>+<shift>+k" size="small" />);
    const badges = [...container.querySelectorAll(".hotkey-badge")];
    expect(badges.map((b) => b.textContent)).toEqual(["Ctrl", "Shift", "K"]);
    expect(badges.every((b) => b.classList.contains("hotkey-badge--small"))).toBe(true);
  });
});
