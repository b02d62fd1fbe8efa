import { describe, expect, it } from "vitest";
import {
  colorToSlider,
  opacityToTransparency,
  parseHexInput,
  sliderToColor,
  transparencyToOpacity,
} from "../../src/settings/general/colorSlider";

describe("colour slider", () => {
  it("slider positions give greys, then fully saturated hues", () => {
    const cases: [number, string][] = [
      [0, "#000000"],
      [125, "#808080"],
      [250, "#ffffff"],
      [30, "#1f1f1f"],
      [251, "#ff0000"],
      [703, "#0061ff"],
      [1000, "#ff0000"], // hue 360 is red again
      [376, "#ffff00"], // 60 degrees, rounded from 375.8
      [500, "#01ff00"], // 119.7 degrees: the slider has 749 steps for 360
      [625, "#00fffe"],
      [875, "#ff00ff"],
    ];
    for (const [v, color] of cases) expect(sliderToColor(v), String(v)).toBe(color);
  });

  it("colours give slider positions: greys by brightness, the rest by hue alone", () => {
    const cases: [string | null | undefined, number][] = [
      ["#808080", 125],
      ["#3b82f6", 703],
      ["#ff0000", 251],
      ["#000000", 0],
      ["#ffffff", 250],
      ["#1d2125", 32], // channels within 15 of each other count as grey
      ["#102030", 688], // a difference of 32 does not: hue 210
      ["#00ff00", 501],
      ["#0000ff", 750],
      ["#FF00FF", 875],
      [null, 30],
      [undefined, 30],
      ["", 30],
      ["#123", 30],
      ["#zzzzzz", 30],
    ];
    for (const [color, v] of cases) expect(colorToSlider(color), String(color)).toBe(v);
  });

  it("a saturated colour survives the round trip; a muted one keeps only its hue", () => {
    for (const color of ["#ff0000", "#808080", "#ffff00", "#000000", "#ffffff"])
      expect(sliderToColor(colorToSlider(color)), color).toBe(color);
    expect(sliderToColor(colorToSlider("#3b82f6"))).toBe("#0061ff");
  });
});

describe("hex field", () => {
  it("accepts six hex digits with or without #, stored in lower case", () => {
    const cases: [string, string | null][] = [
      ["3b82f6", "#3b82f6"],
      ["#3B82F6", "#3b82f6"],
      ["  #abcdef ", "#abcdef"],
      ["#3b82f", null],
      ["3b82f", null],
      ["#3b82f6a", null],
      ["##3b82f", null],
      ["#gggggg", null],
      ["", null],
    ];
    for (const [text, color] of cases) expect(parseHexInput(text), JSON.stringify(text)).toBe(color);
  });
});

describe("transparency", () => {
  it("shows whole percent of transparency and stores opacity", () => {
    const shown: [number | undefined, number][] = [
      [0.83, 17],
      [1, 0],
      [0, 100],
      [0.85, 15],
      [undefined, 0],
    ];
    for (const [opacity, percent] of shown) expect(opacityToTransparency(opacity), String(opacity)).toBe(percent);
    const stored: [number, number][] = [
      [35, 0.65],
      [0, 1],
      [100, 0],
      [15, 0.85],
      [5, 0.95],
    ];
    for (const [percent, opacity] of stored) expect(transparencyToOpacity(percent), String(percent)).toBe(opacity);
  });
});
