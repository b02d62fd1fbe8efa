import { describe, expect, it } from "vitest";
import { windowHeight, type WindowHeightInput } from "../../src/lib/windowSize";
import { visibleActions } from "../../src/panel/derive";
import type { Action } from "../../src/store/types";

const panel = (over: Partial<WindowHeightInput>): WindowHeightInput => ({
  settingsOpen: false,
  settingsHeight: 0,
  customTitleBar: true,
  preview: null,
  anyTextRowShown: false,
  visibleActionCount: 0,
  ...over,
});

const text = { content_type: "text", preview: "hello", char_count: 5 };
const image = { content_type: "image", preview: "data:image/png;base64,AAAA" };
const audio = { content_type: "audio", preview: "talk.wav" };
const empty = { content_type: "empty" };

describe("main window height", () => {
  it.each([
    // The two worked examples.
    { name: "custom bar, empty clipboard, 3 actions", input: panel({ visibleActionCount: 3 }), height: 291 },
    {
      name: "system bar, image, 7 actions",
      input: panel({ customTitleBar: false, preview: image, visibleActionCount: 7 }),
      height: 456,
    },
    { name: "empty snapshot adds nothing", input: panel({ preview: empty, visibleActionCount: 1 }), height: 191 },
    { name: "text with a text row", input: panel({ preview: text, anyTextRowShown: true }), height: 27 + 114 + 70 },
    { name: "text with both rows off", input: panel({ preview: text, anyTextRowShown: false }), height: 27 + 114 + 48 },
    { name: "audio preview", input: panel({ customTitleBar: false, preview: audio }), height: 144 + 48 },
    { name: "image preview without its row", input: panel({ preview: image }), height: 27 + 114 + 62 },
    { name: "largest panel, custom bar", input: panel({ preview: text, anyTextRowShown: true, visibleActionCount: 12 }), height: 461 },
    { name: "only five rows count", input: panel({ customTitleBar: false, preview: text, anyTextRowShown: true, visibleActionCount: 9 }), height: 464 },
    { name: "settings before measuring", input: panel({ settingsOpen: true }), height: 580 },
    { name: "settings measured, custom bar", input: panel({ settingsOpen: true, settingsHeight: 400 }), height: 427 },
    { name: "settings measured, system bar", input: panel({ settingsOpen: true, settingsHeight: 400, customTitleBar: false }), height: 400 },
    { name: "settings capped at 800", input: panel({ settingsOpen: true, settingsHeight: 790 }), height: 800 },
  ])("$name -> $height", ({ input, height }) => {
    expect(windowHeight(input)).toBe(height);
  });

  it("counts only visible actions, once per id", () => {
    const action = (id: string, hidden: boolean) => ({ id, hidden }) as Action;
    const actions = [
      ...Array.from({ length: 8 }, (_, i) => action(`hidden-${i}`, true)),
      action("a", false),
      action("b", false),
      action("a", false),
    ];
    const count = visibleActions(actions).length;
    expect(count).toBe(2);
    expect(windowHeight(panel({ customTitleBar: false, visibleActionCount: count }))).toBe(144 + 100);
  });
});
