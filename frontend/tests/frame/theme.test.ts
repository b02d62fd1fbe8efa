import { describe, expect, it } from "vitest";
import { themeStyle } from "../../src/lib/theme";

describe("glass pane theme", () => {
  it.each([
    {
      name: "opaque colour",
      app: { ui_opacity: 1.0, ui_color: "#102030" },
      expect: { background: "rgb(16, 32, 48)", backdropFilter: "none" },
    },
    {
      name: "above 1 is opaque too",
      app: { ui_opacity: 1.5, ui_color: "#ffffff" },
      expect: { background: "rgb(255, 255, 255)", backdropFilter: "none" },
    },
    {
      name: "translucent colour",
      app: { ui_opacity: 0.85, ui_color: "#1d2125" },
      expect: { background: "rgba(29, 33, 37, 0.85)", backdropFilter: "blur(22.75px)" },
    },
    {
      name: "empty colour falls back to the theme colour",
      app: { ui_opacity: 0.5, ui_color: "" },
      expect: { background: "rgba(var(--bg-rgb), 0.5)", backdropFilter: "blur(17.5px)" },
    },
    {
      name: "short colour falls back to the theme colour",
      app: { ui_opacity: 1, ui_color: "#123" },
      expect: { background: "var(--bg-color)", backdropFilter: "none" },
    },
    {
      name: "fully transparent still blurs",
      app: { ui_opacity: 0, ui_color: "#000000" },
      expect: { background: "rgba(0, 0, 0, 0)", backdropFilter: "blur(10px)" },
    },
  ])("$name", ({ app, expect: want }) => {
    const style = themeStyle(app) as Record<string, unknown>;
    expect(style.background).toBe(want.background);
    expect(style.backdropFilter).toBe(want.backdropFilter);
    expect(style.WebkitBackdropFilter).toBe(want.backdropFilter);
  });

  it.each([
    { app: { ui_text_color: "#abcdef", ui_box_color: "#010203" }, color: "#abcdef", input: "#010203" },
    { app: { ui_text_color: "#abc", ui_box_color: "" }, color: undefined, input: undefined },
    { app: {}, color: undefined, input: undefined },
  ])("text and box colours only when complete: $app", ({ app, color, input }) => {
    const style = themeStyle(app) as Record<string, unknown>;
    expect(style.color).toBe(color);
    expect(style["--input-bg"]).toBe(input);
  });

  it.each([
    { app: { ui_opacity: 0.5, ui_color: "#102030" }, solid: "rgb(16, 32, 48)" },
    { app: { ui_opacity: 0.5, ui_color: "" }, solid: undefined },
  ])("gives the pane's colour without transparency for what covers its content: $app", ({ app, solid }) => {
    expect((themeStyle(app) as Record<string, unknown>)["--pane-solid"]).toBe(solid);
  });

  it("treats missing settings as the opaque theme colour", () => {
    expect(themeStyle(null)).toMatchObject({ background: "var(--bg-color)", backdropFilter: "none" });
  });
});
