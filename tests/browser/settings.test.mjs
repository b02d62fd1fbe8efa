// The settings view's general, actions, quick prompts and history tabs in
// Chromium against the test host: changes made through the controls, checked
// in the files the backend wrote and in what its hotkey service registered.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import {
  addFakeConnection,
  answerModal,
  clickSwitch,
  launchBrowser,
  makeSpeechWav,
  openPage,
  openSettingsTab,
  parseWav,
  startFakeProvider,
  startHost,
  tempDir,
  testCa,
  waitFor,
  watchCalls,
} from "./harness.mjs";

describe("the settings view", () => {
  let browser;
  let fixtures;
  let fake;
  let host;
  let page;
  let text;

  before(async () => {
    fixtures = tempDir();
    browser = await launchBrowser();
    fake = await startFakeProvider();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
    if (fixtures) fs.rmSync(fixtures, { recursive: true, force: true });
  });

  beforeEach(async () => {
    fake.requests.length = 0;
    host = await startHost({ caFile: testCa().caFile });
    text = await host.invoke("get_ui_text");
  });
  afterEach(async () => {
    await page?.closeAll();
    page = null;
    await host?.stop();
  });

  async function openSettings(tab, viewport) {
    page = watchCalls(await openPage(browser, host.url("/"), viewport && { viewport }));
    await page.locator(".main-panel").waitFor({ timeout: 60_000 });
    await page.settled();
    return openSettingsTab(page, text, tab);
  }

  // Waits until settings.json (or actions.json) satisfies `check`; returns the file.
  const settingsWhere = (check, what) => waitFor(() => {
    const s = host.settingsFile();
    return s && check(s) ? s : null;
  }, { what: `settings.json: ${what}` });
  const actionsWhere = (check, what) => waitFor(() => {
    const a = host.actionsFile();
    return a && check(a.actions) ? a.actions : null;
  }, { what: `actions.json: ${what}` });
  const hotkeysWhere = (check, what) => waitFor(async () => {
    const h = await host.hotkeys();
    return check(h) ? h : null;
  }, { what: `hotkey registrations: ${what}` });

  // Waits until the locator's elements read `expected`, in order.
  const shows = (locator, expected, what) =>
    waitFor(async () => {
      const seen = await locator.allInnerTexts();
      if (!isDeepStrictEqual(seen, expected)) throw new Error(`shows ${JSON.stringify(seen)}`);
      return true;
    }, { what });

  const sw = (name) => page.getByRole("switch", { name, exact: true });

  test("general controls write their section of settings.json, one member at a time", { timeout: 180_000 }, async () => {
    const before = await host.invoke("get_settings");
    await openSettings("general");

    // Window mode, with its warning for the tray-only mode.
    await page.settled();
    await page.getByLabel(text["label.window_mode"], { exact: true }).selectOption("always_tray");
    await page.getByText(text["warn.always_tray"]).waitFor();
    await settingsWhere((s) => s.app.window_mode === "always_tray", "window mode");

    // Close on X: its description follows the switch.
    await page.settled();
    await clickSwitch(sw(text["label.close_on_x"]));
    await page.getByText(text["label.close_on_x_desc"], { exact: true }).waitFor();
    await settingsWhere((s) => s.app.close_on_x === true, "close on X");

    // Two audio changes in a row: the second must not undo the first.
    await page.settled();
    await clickSwitch(sw(text["label.echo_cancellation"]));
    await page.getByLabel(text["label.audio_sample_rate"], { exact: true }).selectOption("48000");
    await settingsWhere((s) => s.audio.echo_cancellation === true && s.audio.sample_rate === 48000, "echo cancellation and rate");

    // Transparency 35 % by the keyboard, in steps of 5: opacity 0.65.
    await page.settled();
    const slider = page.getByRole("slider", { name: text["label.window_transparency"] });
    await slider.focus();
    for (let i = 0; i < 7; i++) {
      await slider.press("ArrowRight");
      await page.settled();
    }
    await page.locator(".transparency-value").getByText("35%").waitFor();
    await settingsWhere((s) => Math.abs(s.app.ui_opacity - 0.65) < 1e-9, "opacity 0.65");

    // The background colour through the hex input, without the "#".
    await page.settled();
    await page.locator(".color-hex-text").click();
    await page.getByLabel("hex").fill("3B82F6");
    await page.getByLabel("hex").press("Enter");
    await page.locator(".color-hex-text").getByText("#3B82F6").waitFor();
    await settingsWhere((s) => s.app.ui_color === "#3b82f6", "background colour");

    // Decorations: the window gets the system frame.
    await page.settled();
    await clickSwitch(sw(text["label.window_decorations"]));
    await settingsWhere((s) => s.app.ui_decorations === true, "decorations");
    await waitFor(async () => (await host.window("main")).decorated === true, { what: "the main window decorated" });

    // A speech language through the custom entry: the code input lower-cases and cuts.
    await page.settled();
    await page.getByRole("button", { name: `+ ${text["label.add_language"]}` }).click();
    await page.getByLabel(text["label.add_language"], { exact: true }).selectOption("__custom__");
    const code = page.getByPlaceholder(text["placeholder.language_code"]);
    await code.pressSequentially("DE-ATX");
    assert.equal(await code.inputValue(), "de-at");
    await page.getByPlaceholder(text["placeholder.language_name"]).fill("  Österreichisch ");
    await page.locator(".language-add-form").getByRole("button", { name: text["label.save"], exact: true }).click();
    const withLanguage = await settingsWhere((s) => s.stt_languages.some((l) => l.code === "de-at"), "the new language");
    assert.deepEqual(withLanguage.stt_languages.at(-1), { code: "de-at", name: "Österreichisch" });

    // The same code again: the alert names it and nothing changes.
    await page.settled();
    await page.getByRole("button", { name: `+ ${text["label.add_language"]}` }).click();
    await page.getByPlaceholder(text["placeholder.language_code"]).fill("de-at");
    await page.getByPlaceholder(text["placeholder.language_name"]).fill("Again");
    await page.locator(".language-add-form").getByRole("button", { name: text["label.save"], exact: true }).click();
    assert.equal(await answerModal(page, text), text["error.language_exists"].replace("{code}", "de-at"));
    await page.locator(".language-add-form").getByRole("button", { name: text["label.cancel"], exact: true }).click();

    // The output language offers it; removing the language keeps the choice.
    await page.settled();
    await page.getByLabel(text["label.stt_output_language"], { exact: true }).selectOption("de-at");
    await settingsWhere((s) => s.stt_output_language === "de-at", "output language");
    await page.getByRole("button", { name: `${text["label.delete"]} de-at` }).click();
    const after = await settingsWhere((s) => !s.stt_languages.some((l) => l.code === "de-at"), "the language removed");
    assert.equal(after.stt_output_language, "de-at");
    assert.deepEqual(after.stt_languages, before.stt_languages);

    // Every other member of the sections written stayed as it was.
    const { window_mode: _w, close_on_x: _c, ui_opacity: _o, ui_color: _u, ui_decorations: _d, ...restApp } = after.app;
    const { window_mode: _w0, close_on_x: _c0, ui_opacity: _o0, ui_color: _u0, ui_decorations: _d0, ...restApp0 } = before.app;
    assert.deepEqual(restApp, restApp0);
    assert.deepEqual(
      { ...after.audio, echo_cancellation: before.audio.echo_cancellation, sample_rate: before.audio.sample_rate },
      before.audio,
    );

    // Restore defaults puts back the app and audio sections, and keeps the output language.
    await page.settled();
    const defaults = await host.invoke("get_settings_defaults");
    await page.getByRole("button", { name: text["label.restore_defaults"], exact: true }).click();
    const restored = await settingsWhere((s) => s.app.window_mode === defaults.app.window_mode && s.audio.sample_rate === defaults.audio.sample_rate, "the defaults back");
    assert.deepEqual(restored.app, defaults.app);
    assert.deepEqual(restored.audio, defaults.audio);
    assert.equal(restored.stt_output_language, "de-at");
    await waitFor(async () => (await host.window("main")).decorated === false, { what: "the main window undecorated again" });
    const mode = page.getByLabel(text["label.window_mode"], { exact: true });
    await waitFor(async () => (await mode.inputValue()) === defaults.app.window_mode, { what: "the default window mode shown" });
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("the main chord and mouse button recorded in the editors are what the hotkey service registers", { timeout: 180_000 }, async () => {
    const initial = await host.hotkeys();
    assert.equal(initial.main.key, "v");
    await openSettings("general");
    const chordRow = page.getByTestId("main-chord");

    // Saved unchanged, the stored chord is written in this platform's names and means the same chord.
    await page.settled();
    const editor = page.getByRole("dialog", { name: text["label.chord_editor_title"] });
    await chordRow.getByRole("button", { name: text["label.edit"], exact: true }).click();
    await editor.getByRole("button", { name: text["label.save"], exact: true }).click();
    const unchanged = await settingsWhere((s) => s.actions.main_trigger.chord !== initial.main_chord, "the chord saved again");
    assert.deepEqual(
      { chord: unchanged.actions.main_trigger.chord, doubleTap: unchanged.actions.main_trigger.double_tap },
      { chord: "Super+Ctrl+Alt+V,V", doubleTap: false },
    );
    const same = await hotkeysWhere((h) => h.main_chord === "Super+Ctrl+Alt+V,V", "the chord saved again");
    assert.deepEqual(same.main, initial.main);

    // Super, Alt and J pressed in the recording area, double tap switched on.
    await page.settled();
    await chordRow.getByRole("button", { name: text["label.edit"], exact: true }).click();
    const area = editor.getByTestId("hotkey-editor-recording");
    await area.click();
    await page.keyboard.down("Meta");
    await page.keyboard.down("Alt");
    await page.keyboard.press("KeyJ");
    await page.keyboard.up("Alt");
    await page.keyboard.up("Meta");
    await clickSwitch(editor.locator(".hotkey-editor-double-tap input"));
    await shows(area.locator("kbd"), ["Super", "Alt", "J", "J"], "the recorded chord with its repeat key");
    await editor.getByRole("button", { name: text["label.save"], exact: true }).click();
    await editor.waitFor({ state: "detached" });

    const saved = await settingsWhere((s) => s.actions.main_trigger.chord === "Super+Alt+J,J", "the new chord");
    assert.equal(saved.actions.main_trigger.double_tap, true);
    assert.equal(saved.actions.main_trigger.second_v_timeout_ms, initial.main.double_tap_window_ms, "other members kept");
    const chord = await hotkeysWhere((h) => h.main_chord === "Super+Alt+J,J", "the new main chord");
    assert.deepEqual(chord.main, { ...initial.main, key: "j", modifiers: ["alt", "cmd"], double_tap: true });
    await shows(chordRow.locator("kbd"), ["Super", "Alt", "J", "J"], "the new chord in the general tab");

    // Control held and the middle button pressed in the mouse editor's area.
    await page.settled();
    await page.getByTestId("main-mouse-trigger").getByRole("button", { name: text["label.mouse_trigger"], exact: true }).click();
    const mouse = page.getByRole("dialog", { name: text["label.mouse_editor_title"] });
    const mouseArea = mouse.getByTestId("hotkey-editor-recording");
    await mouseArea.focus();
    await page.keyboard.down("Control");
    const box = await mouseArea.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down({ button: "middle" });
    await page.mouse.up({ button: "middle" });
    await page.keyboard.up("Control");
    await shows(mouseArea.locator("kbd"), ["Ctrl", `${text["label.mouse_prefix"]} ${text["label.mouse_middle"]}`], "the recorded button");
    // A click beside the dialog saves, like the Save button.
    await page.mouse.click(3, 3);
    await mouse.waitFor({ state: "detached" });
    await settingsWhere((s) => s.actions.main_trigger.mouse_trigger === "ctrl+middle", "the main mouse trigger");
    const withMouse = await hotkeysWhere((h) => h.main.mouse_trigger === "ctrl+middle", "the main mouse trigger");
    assert.equal(withMouse.main.key, "j");
    assert.equal(withMouse.main_chord, "Super+Alt+J,J");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("the global triggers rest while any trigger editor is open, however it closes", { timeout: 180_000 }, async () => {
    const paused = (value, what) => hotkeysWhere((h) => h.paused === value, what);
    await openSettings("general");
    assert.equal((await host.hotkeys()).paused, false);
    const cases = [
      {
        what: "the chord editor, cancelled",
        open: () => page.getByTestId("main-chord").getByRole("button", { name: text["label.edit"], exact: true }).click(),
        title: "label.chord_editor_title",
        close: (editor) => editor.getByRole("button", { name: text["label.cancel_edit"], exact: true }).click(),
      },
      {
        what: "the mouse editor, closed by a click beside it",
        open: () => page.getByTestId("main-mouse-trigger")
          .getByRole("button", { name: text["label.mouse_trigger"], exact: true }).click(),
        title: "label.mouse_editor_title",
        close: () => page.mouse.click(3, 3),
      },
      {
        what: "an action's hotkey editor, saved",
        tab: "actions",
        open: () => page.locator(".action-card__edit-hotkey").first().click(),
        title: "label.hotkey_editor_title",
        close: (editor) => editor.getByRole("button", { name: text["label.save"], exact: true }).click(),
      },
    ];
    for (const c of cases) {
      if (c.tab) await openSettingsTab(page, text, c.tab);
      await page.settled();
      await c.open();
      const editor = page.getByRole("dialog", { name: text[c.title] });
      await editor.waitFor();
      await paused(true, `${c.what}: open`);
      await c.close(editor);
      await editor.waitFor({ state: "detached" });
      await paused(false, `${c.what}: closed`);
    }

    // The page reloaded with an editor open.
    await page.settled();
    await page.locator(".action-card__edit-hotkey").first().click();
    await page.getByRole("dialog", { name: text["label.hotkey_editor_title"] }).waitFor();
    await paused(true, "open before the reload");
    await page.reload();
    await paused(false, "after the reload");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("an editor open past the backend's one-minute safety keeps the triggers paused until it closes", { timeout: 300_000 }, async () => {
    await openSettings("actions");
    await page.settled();
    await page.locator(".action-card__edit-hotkey").first().click();
    const editor = page.getByRole("dialog", { name: text["label.hotkey_editor_title"] });
    await editor.waitFor();
    await hotkeysWhere((h) => h.paused, "paused as the editor opens");

    // Looked at every few seconds for 70 s: never a moment with the triggers free.
    const opened = Date.now();
    while (Date.now() - opened < 70_000) {
      await new Promise((resolve) => setTimeout(resolve, 5_000));
      const seconds = Math.round((Date.now() - opened) / 1000);
      assert.equal((await host.hotkeys()).paused, true, `paused ${seconds} s after the editor opened`);
    }

    await editor.getByRole("button", { name: text["label.cancel_edit"], exact: true }).click();
    await editor.waitFor({ state: "detached" });
    await hotkeysWhere((h) => !h.paused, "resumed once the editor closed");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("action cards edit names, hotkeys, visibility, execution mode and order into actions.json", { timeout: 180_000 }, async () => {
    const catalogue = await host.invoke("get_actions");
    const custom = catalogue.find((a) => a.kind === "custom" && a.direct_hotkey);
    const builtin = catalogue.find((a) => a.kind === "builtin" && a.direct_hotkey && a.id !== custom.id);
    assert.ok(custom && builtin, "the defaults have a custom and a built-in action with hotkeys");
    const oldHotkey = custom.direct_hotkey;
    const before = await host.hotkeys();
    assert.ok(before.actions.some((h) => h.action_id === custom.id && h.direct_hotkey === oldHotkey));

    await openSettings("actions");
    const card = (id) => page.locator(`.action-card[data-action-id="${id}"]`);

    // Name: Enter leaves the field and saves the trimmed text.
    await page.settled();
    const name = card(custom.id).locator(".action-card__name-input");
    await name.fill("  Gentle rewrite ");
    await name.press("Enter");
    await actionsWhere((list) => list.find((a) => a.id === custom.id).custom_name === "Gentle rewrite", "the new name");

    // A new hotkey pressed in the editor replaces the old registration.
    await page.settled();
    const recordHotkey = async (id, steps) => {
      await card(id).locator(".action-card__edit-hotkey").click();
      const editor = page.getByRole("dialog", { name: text["label.hotkey_editor_title"] });
      await editor.getByTestId("hotkey-editor-recording").click();
      await steps(editor);
      await editor.getByRole("button", { name: text["label.save"], exact: true }).click();
      await editor.waitFor({ state: "detached" });
    };
    const pressCtrlAltG = async () => {
      await page.keyboard.down("Control");
      await page.keyboard.down("Alt");
      await page.keyboard.press("KeyG");
      await page.keyboard.up("Alt");
      await page.keyboard.up("Control");
    };
    await recordHotkey(custom.id, async (editor) => {
      await pressCtrlAltG();
      await editor.getByText(text["hint.hotkey_test_after_save"]).waitFor();
    });
    await actionsWhere((list) => list.find((a) => a.id === custom.id).direct_hotkey === "<ctrl>+<alt>+g", "the new hotkey");
    const moved = await hotkeysWhere(
      (h) => h.actions.some((e) => e.action_id === custom.id && e.direct_hotkey === "<ctrl>+<alt>+g"),
      "the new hotkey registered",
    );
    const entry = moved.actions.find((e) => e.action_id === custom.id);
    assert.deepEqual({ key: entry.key, modifiers: entry.modifiers }, { key: "g", modifiers: ["alt", "ctrl"] });
    assert.ok(!moved.actions.some((e) => e.direct_hotkey === oldHotkey), `${oldHotkey} is still registered`);

    // Execution mode and visibility, shown once the action has a trigger.
    await page.settled();
    await card(custom.id).locator(".action-card__execution-mode").getByRole("button", { name: text["label.hotkey_mode_clipboard"] }).click();
    await actionsWhere((list) => list.find((a) => a.id === custom.id).hotkey_execution_mode === "clipboard", "clipboard mode");
    await page.settled();
    await clickSwitch(card(custom.id).locator(".action-card__visible input"));
    const hidden = await actionsWhere((list) => list.find((a) => a.id === custom.id).hidden === true, "hidden");
    // Saved records keep the earlier edits.
    assert.deepEqual(
      (({ custom_name, direct_hotkey, hotkey_execution_mode }) => ({ custom_name, direct_hotkey, hotkey_execution_mode }))(
        hidden.find((a) => a.id === custom.id),
      ),
      { custom_name: "Gentle rewrite", direct_hotkey: "<ctrl>+<alt>+g", hotkey_execution_mode: "clipboard" },
    );

    // The built-in action takes the same hotkey over: a system chord first warns,
    // re-recording starts over, and the duplicate asks before taking it away.
    await page.settled();
    await recordHotkey(builtin.id, async (editor) => {
      await page.keyboard.down("Control");
      await page.keyboard.press("KeyC");
      await page.keyboard.up("Control");
      await editor.getByText(text["warn.hotkey_system_conflict"]).waitFor();
      await editor.getByRole("button", { name: text["label.hotkey_re_record"] }).click();
      await editor.getByText(text["label.hotkey_click_to_record"]).waitFor();
      await editor.getByTestId("hotkey-editor-recording").focus();
      await pressCtrlAltG();
      await shows(editor.getByTestId("hotkey-editor-recording").locator("kbd"), ["Ctrl", "Alt", "G"], "the recorded hotkey");
    });
    assert.equal(await answerModal(page, text), text["warn.hotkey_duplicate"].replace("{action_name}", "Gentle rewrite"));
    const taken = await actionsWhere(
      (list) => list.find((a) => a.id === builtin.id).direct_hotkey === "<ctrl>+<alt>+g",
      "the hotkey taken over",
    );
    assert.equal(taken.find((a) => a.id === custom.id).direct_hotkey ?? null, null);
    const after = await hotkeysWhere(
      (h) => h.actions.some((e) => e.action_id === builtin.id && e.key === "g"),
      "the hotkey registered for the built-in action",
    );
    assert.deepEqual(after.actions.filter((e) => e.direct_hotkey === "<ctrl>+<alt>+g").map((e) => e.action_id), [builtin.id]);
    assert.ok(!after.actions.some((e) => e.direct_hotkey === builtin.direct_hotkey), "the built-in's old hotkey is gone");

    // Moving the custom action up one place.
    await page.settled();
    const order = catalogue.map((a) => a.id);
    const at = order.indexOf(custom.id);
    assert.ok(at > 0);
    await card(custom.id).getByRole("button", { name: text["tooltip.move_up"] }).click();
    const expected = [...order];
    [expected[at - 1], expected[at]] = [expected[at], expected[at - 1]];
    await actionsWhere((list) => isDeepStrictEqual(list.map((a) => a.id), expected), "the new order");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("an action's changes made one right after another are saved in the order made", { timeout: 180_000 }, async () => {
    const custom = (await host.invoke("get_actions")).find((a) => a.kind === "custom" && !a.hidden);
    await openSettings("actions");
    const card = page.locator(`.action-card[data-action-id="${custom.id}"]`);
    await page.settled();

    // The first save is held back, as a busy backend might; a second one sent
    // at once would land before it and be overwritten by it.
    let updates = 0;
    await page.route("**/invoke/update_action", async (route) => {
      if (updates++ === 0) await new Promise((resolve) => setTimeout(resolve, 800));
      await route.continue();
    });
    // Typing a name and going straight to the visibility switch.
    await card.locator(".action-card__name-input").fill("Renamed in a hurry");
    await clickSwitch(card.locator(".action-card__visible input"));
    await page.settled();

    const saved = host.actionsFile().actions.find((a) => a.id === custom.id);
    assert.equal(updates, 2);
    assert.deepEqual({ name: saved.custom_name, hidden: saved.hidden }, { name: "Renamed in a hurry", hidden: true });
  });

  test("keys pressed in the hotkey editor are registered under the hotkey service's key names", { timeout: 180_000 }, async () => {
    const [action] = await host.invoke("get_actions");
    await openSettings("actions");
    const card = page.locator(`.action-card[data-action-id="${action.id}"]`);
    // Keys held down in order, then released: hotkey text, badges, registered key and modifiers.
    const cases = [
      { keys: ["Shift", "Meta", "KeyK"], text: "<cmd>+<shift>+k", badges: ["Super", "Shift", "K"], key: "k", modifiers: ["cmd", "shift"] },
      { keys: ["Control", "Shift", "F5"], text: "<ctrl>+<shift>+f5", badges: ["Ctrl", "Shift", "F5"], key: "f5", modifiers: ["ctrl", "shift"] },
      { keys: ["Meta", "Digit3"], text: "<cmd>+3", badges: ["Super", "3"], key: "3", modifiers: ["cmd"] },
      { keys: ["Alt", "PageUp"], text: "<alt>+pageup", badges: ["Alt", "PgUp"], key: "pageup", modifiers: ["alt"] },
      { keys: ["Control", "Alt", "Enter"], text: "<ctrl>+<alt>+return", badges: ["Ctrl", "Alt", "Enter"], key: "return", modifiers: ["alt", "ctrl"] },
      { keys: ["Control", "Space"], text: "<ctrl>+space", badges: ["Ctrl", "Space"], key: "space", modifiers: ["ctrl"] },
      { keys: ["Control", "Shift", "Minus"], text: "<ctrl>+<shift>+-", badges: ["Ctrl", "Shift", "-"], key: "-", modifiers: ["ctrl", "shift"] },
    ];
    for (const c of cases) {
      await page.settled();
      await card.locator(".action-card__edit-hotkey").click();
      const editor = page.getByRole("dialog", { name: text["label.hotkey_editor_title"] });
      await editor.getByTestId("hotkey-editor-recording").click();
      for (const k of c.keys) await page.keyboard.down(k);
      for (const k of [...c.keys].reverse()) await page.keyboard.up(k);
      await shows(editor.getByTestId("hotkey-editor-recording").locator("kbd"), c.badges, `${c.keys.join("+")} recorded`);
      await editor.getByRole("button", { name: text["label.save"], exact: true }).click();
      await actionsWhere((list) => list.find((a) => a.id === action.id).direct_hotkey === c.text, c.text);
      const registered = await hotkeysWhere(
        (h) => h.actions.some((e) => e.action_id === action.id && e.direct_hotkey === c.text),
        `${c.text} registered`,
      );
      const entry = registered.actions.find((e) => e.action_id === action.id);
      assert.deepEqual({ key: entry.key, modifiers: entry.modifiers }, { key: c.key, modifiers: c.modifiers }, c.text);
      await shows(card.locator(".action-card__trigger").first().locator("kbd"), c.badges, `${c.text} on the card`);
    }
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("quick prompt edits are saved as made, cancel puts the prompt back, and moves stay within a category", { timeout: 180_000 }, async () => {
    const { quick_prompts: prompts } = await host.invoke("get_settings");
    const general = prompts.filter((p) => p.for_content_type === "text_general");
    const [first, second] = general;
    await openSettings("quick_prompts");
    const section = page.locator('.qp-category[data-category="text_general"]');
    const item = (id) => section.locator(`[data-qp-id="${id}"]`);

    // Edit: label, text and the right-hand action, each saved on its own.
    await page.settled();
    await item(first.id).getByRole("button", { name: text["label.edit"], exact: true }).click();
    const form = section.locator(".qp-card--editing");
    await form.locator(".qp-form__label").fill("  Rewrite softly ");
    await form.locator(".qp-form__label").press("Tab");
    await page.settled();
    await form.locator(".qp-form__text").fill("Rewrite this softly:");
    await form.locator(".qp-form__text").press("Tab");
    await page.settled();
    await form.getByLabel(text["label.qp_right_action"]).selectOption("execute_paste");
    const edited = await settingsWhere((s) => {
      const p = s.quick_prompts.find((q) => q.id === first.id);
      return p.label === "Rewrite softly" && p.prompt_text === "Rewrite this softly:" && p.right_action === "execute_paste";
    }, "the edited prompt");
    assert.equal(edited.quick_prompts.length, prompts.length);

    // Cancel restores the prompt as it was before the edit.
    await page.settled();
    await form.getByRole("button", { name: text["label.cancel_edit"], exact: true }).click();
    await item(first.id).locator(".qp-card__label").getByText(first.label, { exact: true }).waitFor();
    await page.settled();
    await settingsWhere(
      (s) => isDeepStrictEqual(s.quick_prompts.find((q) => q.id === first.id), first),
      "the prompt restored",
    );

    // The first of a category cannot move up; the second moves above it.
    await page.settled();
    assert.equal(await item(first.id).getByRole("button", { name: text["tooltip.move_up"] }).isDisabled(), true);
    await item(second.id).getByRole("button", { name: text["tooltip.move_up"] }).click();
    const swapped = prompts.map((p) => p.id);
    const i = swapped.indexOf(first.id);
    [swapped[i], swapped[i + 1]] = [swapped[i + 1], swapped[i]];
    const moved = await settingsWhere((s) => isDeepStrictEqual(s.quick_prompts.map((q) => q.id), swapped), "the swapped order");
    // The move is built on the restored prompt, not on the edit that was cancelled.
    assert.deepEqual(moved.quick_prompts.find((q) => q.id === first.id), first);
    const shownOrder = [second, first, ...general.slice(2)].map((p) => p.label);
    await shows(section.locator(".qp-card__label"), shownOrder, "the cards in the new order");

    // A category's row switch writes its own key alone.
    await page.settled();
    await clickSwitch(page.locator('.qp-category[data-category="image"] .qp-category__switch input'));
    const hiddenRow = await settingsWhere((s) => s.show_qp_image === false, "the image row off");
    assert.equal(hiddenRow.show_qp_text_general, true);
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("the history tab lists runs and saves a recording as a WAV named after its time", { timeout: 180_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-llm", capabilities: ["llm"] });
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    const action = (await host.invoke("get_actions")).find(
      (a) => a.enabled && a.mode === "ai_transform" && (a.capability_requirements || []).every((r) => r.capability === "llm"),
    );
    assert.ok(action, "an enabled text action");
    await host.setClipboard("words to rework");
    fake.chatReply = "reworked words";
    await host.invoke("execute_action", { actionId: action.id, request: { prompt: "", paste: false } });

    const wav = fs.readFileSync(makeSpeechWav(fixtures));
    fake.transcriptionReply = "spoken words";
    const spoken = await host.invoke("transcribe_audio", {
      audioData: Array.from(wav),
      target: "text",
      language: "",
      outputLanguage: "",
    });
    assert.equal(spoken.result, "spoken words");
    const history = await host.invoke("get_history");
    const recording = history.find((e) => e.audio_base64);
    assert.ok(recording, "the transcription is in the history with its audio");

    await openSettings("history");
    const entries = page.locator(".history-entry");
    await waitFor(async () => (await entries.count()) === history.length, { what: `${history.length} history entries` });

    // No player, and so no playback stream, until its play button is pressed.
    const play = page.getByRole("button", { name: "▶" });
    const audioEntry = entries.filter({ has: page.locator(".history-entry__play, .history-entry__audio") });
    assert.equal(await audioEntry.count(), 1);
    assert.equal(await play.count(), 1);
    assert.equal(await page.locator("audio").count(), 0);
    await play.click();
    const player = audioEntry.locator("audio");
    await player.waitFor();
    assert.equal(await player.getAttribute("src"), `data:audio/wav;base64,${recording.audio_base64}`);

    // The recording's Save button downloads the WAV that was sent, named after the entry's time.
    const [download] = await Promise.all([
      page.waitForEvent("download"),
      audioEntry.getByRole("button", { name: text["label.save"], exact: true }).click(),
    ]);
    const stamp = new Date(recording.timestamp * 1000).toISOString().replace(/[:.]/g, "-");
    assert.equal(download.suggestedFilename(), `recording-${stamp}.wav`);
    assert.match(download.suggestedFilename(), /^recording-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.wav$/);
    const saved = path.join(fixtures, download.suggestedFilename());
    await download.saveAs(saved);
    const bytes = fs.readFileSync(saved);
    assert.ok(bytes.equals(wav), `the saved file differs from the recording (${bytes.length} vs ${wav.length} bytes)`);
    const header = parseWav(bytes);
    assert.deepEqual([header.riff, header.wave, header.fmt, header.format, header.dataTag], ["RIFF", "WAVE", "fmt ", 1, "data"]);
    assert.equal(header.riffSize, bytes.length - 8);
    await audioEntry.getByText(text["label.saved"]).waitFor();

    // The text run's input preview copies its text.
    const textEntry = entries.filter({ hasText: "reworked words" });
    await textEntry.locator(".history-entry__preview").filter({ hasText: "words to rework" }).click();
    await waitFor(async () => (await host.clipboard()).text === "words to rework", { what: "the input copied" });

    // Maximum entries: at most three digits, 0 becomes 10.
    await page.settled();
    const max = page.getByLabel(text["label.history_max_entries"]);
    await max.fill("");
    await max.pressSequentially("1234");
    assert.equal(await max.inputValue(), "123");
    await max.press("Enter");
    await settingsWhere((s) => s.history.max_entries === 123, "max entries 123");
    await page.settled();
    await max.fill("0");
    await max.press("Enter");
    assert.equal(await max.inputValue(), "10");
    const stored = await settingsWhere((s) => s.history.max_entries === 10, "max entries 10");
    assert.equal(stored.history.enabled, true);
    assert.deepEqual(page.problems.pageErrors, []);
  });
  // The main window's size as the backend set it for the open view.
  async function fitToWindow() {
    await page.settled();
    const main = await waitFor(async () => {
      const w = await host.window("main");
      return w?.height > 200 ? w : null;
    }, { what: "the main window sized" });
    await page.setViewportSize({ width: main.width, height: main.height });
    return main;
  }

  test("link-style buttons keep their own look on hover", { timeout: 180_000 }, async () => {
    await openSettings("general");
    const look = (locator) =>
      locator.evaluate((el) => {
        const c = getComputedStyle(el);
        return { image: c.backgroundImage, color: c.backgroundColor };
      });
    const elements = [
      { name: "a settings tab", locator: () => page.getByRole("tab", { name: text["label.history"], exact: true }) },
      { name: "a language tag's ×", locator: () => page.locator(".language-tag-delete").first() },
      { name: "the colour switch", locator: () => page.locator(".segmented-option:not(.segmented-option--active)").first() },
      { name: "the hex text", locator: () => page.locator(".color-hex-text") },
    ];
    const editor = page.getByRole("dialog", { name: text["label.chord_editor_title"] });
    const editorLinks = ["label.hotkey_reset", "label.hotkey_re_record", "label.hotkey_delete"].map((key) => ({
      name: `the editor's ${text[key]}`,
      locator: () => editor.getByRole("button", { name: text[key] }),
    }));
    const check = async ({ name, locator }) => {
      const target = locator();
      await target.scrollIntoViewIfNeeded();
      await page.mouse.move(1, 1);
      const before = await look(target);
      await target.hover();
      assert.equal(await target.evaluate((el) => el.matches(":hover")), true, `${name} hovered`);
      const hovered = await look(target);
      assert.deepEqual(hovered, before, `${name} on hover`);
      assert.equal(hovered.image, "none", `${name} has no gradient`);
    };
    for (const e of elements) await check(e);

    await page.getByTestId("main-chord").getByRole("button", { name: text["label.edit"], exact: true }).click();
    await editor.waitFor();
    for (const e of editorLinks) await check(e);
    // An ordinary button still answers the hover.
    const save = editor.getByRole("button", { name: text["label.save"], exact: true });
    const plain = await look(save);
    await save.hover();
    assert.notDeepEqual(await look(save), plain, "the Save button changes on hover");
  });

  test("the five tabs fit one row in the interface's own font at the window's width", { timeout: 180_000 }, async () => {
    await openSettings("general");
    const main = await fitToWindow();
    assert.equal(main.width, 485);
    const tabs = page.getByRole("tab");
    assert.equal(await tabs.count(), 5);
    const boxes = await tabs.evaluateAll((els) =>
      els.map((el) => {
        const r = el.getBoundingClientRect();
        return { top: r.top, right: r.right, font: getComputedStyle(el).fontFamily };
      }),
    );
    const row = await page.locator(".settings-tabs").evaluate((el) => el.getBoundingClientRect().right);
    assert.ok(boxes.every((b) => b.top === boxes[0].top), `tabs on more than one row: ${JSON.stringify(boxes)}`);
    assert.ok(boxes.at(-1).right <= row, `the last tab ends at ${boxes.at(-1).right} of ${row}`);
    assert.match(boxes[0].font, /^"?Inter"?,/);

    // The font comes from the program's own pages, not from the system or the network.
    const font = await page.evaluate(async () => {
      await document.fonts.ready;
      const faces = [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Inter");
      return { faces: faces.map((f) => f.status), check: document.fonts.check('600 14px "Inter"') };
    });
    assert.ok(font.faces.includes("loaded") && font.check, JSON.stringify(font));
    const fontFiles = await page.evaluate(() =>
      performance.getEntriesByType("resource").map((r) => r.name).filter((n) => /\.woff2?$/.test(n)),
    );
    assert.ok(fontFiles.length > 0 && fontFiles.every((n) => n.startsWith(host.base)), JSON.stringify(fontFiles));
  });

  // WebKitGTK draws its overlay scroll bar over the last 21 px of a scrolling area
  // and takes every press there (one on its trough pages the area down); Chromium
  // here draws none, so the strip is measured rather than clicked.
  test("every control of the settings view lies clear of the scroll bar's strip and a switch toggles wherever it is clicked", { timeout: 240_000 }, async () => {
    const strip = 21;
    await openSettings("general", { width: 485, height: 800 });
    for (const tab of ["general", "actions", "quick_prompts", "connections", "history"]) {
      await openSettingsTab(page, text, tab);
      await page.settled();
      const covered = await page.evaluate((strip) => {
        const area = document.querySelector(".settings-content");
        const edge = area.getBoundingClientRect().left + area.clientLeft + area.clientWidth - strip;
        const controls = area.querySelectorAll("button, select, input:not(.toggle-switch__input), textarea, a, .toggle-switch__track");
        return [...controls]
          .filter((el) => {
            const box = el.getBoundingClientRect();
            return box.width > 0 && box.height > 0 && box.right > edge + 0.5;
          })
          .map((el) => `${el.tagName.toLowerCase()}.${el.className} ${el.getAttribute("aria-label") ?? el.textContent.trim().slice(0, 30)}`);
      }, strip);
      assert.deepEqual(covered, [], `${tab}: controls under the scroll bar's strip`);
    }

    await openSettingsTab(page, text, "general");
    for (const member of ["noise_suppression", "echo_cancellation"]) {
      const input = page.getByRole("switch", { name: text[`label.${member}`], exact: true });
      const track = input.locator("xpath=..").locator(".toggle-switch__track");
      await track.scrollIntoViewIfNeeded();
      for (const across of [0.2, 0.5, 0.85]) {
        // A reload begun before the last change may land after it; the next click
        // waits until the switch shows what the file holds.
        await page.settled();
        const was = host.settingsFile()?.audio?.[member] === true;
        await waitFor(async () => (await input.getAttribute("aria-checked")) === String(was), { what: `${member} shown as saved` });
        const box = await track.boundingBox();
        await page.mouse.click(box.x + box.width * across, box.y + box.height / 2);
        await settingsWhere((s) => s.audio[member] === !was, `${member} toggled by a click at ${across * 100} %`);
      }
    }
  });

  // The web view's own tooltips follow only the pointer's motion, so one stayed on
  // screen after its element was pressed away or covered; the page draws its own.
  test("a tooltip goes when its element is pressed, covered or gone, and the element keeps its name", { timeout: 180_000 }, async () => {
    page = watchCalls(await openPage(browser, host.url("/")));
    await page.locator(".main-panel").waitFor({ timeout: 60_000 });
    await page.settled();
    const tooltip = page.locator(".page-tooltip");
    const shows = (label) =>
      waitFor(async () => (await tooltip.isVisible()) && (await tooltip.innerText()) === label, { what: `the tooltip "${label}"` });
    const gone = (what) => waitFor(async () => !(await tooltip.isVisible()), { what: `no tooltip after ${what}` });

    // Pressed: a selector under its own list, the panel giving way to the settings
    // view, an Edit button under its dialog.
    const selector = page.locator(".model-selector__trigger");
    await selector.hover();
    await shows(text["label.select_model"]);
    await selector.click();
    await page.locator(".model-selector__dropdown").waitFor();
    await gone("the selector's list opened");
    await selector.click();

    const settings = page.getByRole("button", { name: text["label.settings"], exact: true }).first();
    await settings.hover();
    await shows(text["label.settings"]);
    assert.equal(await settings.getAttribute("title"), null, "the engine has a title of its own to show");
    await settings.click();
    await page.locator(".settings-view").waitFor();
    await gone("the settings button's click");

    await openSettingsTab(page, text, "general");
    const edit = page.locator(".main-trigger-line").getByRole("button", { name: text["label.edit"], exact: true });
    await edit.hover();
    await shows(text["label.edit"]);
    await edit.click();
    await page.locator(".hotkey-editor[role=dialog]").waitFor();
    await gone("the dialog opened over it");
    await page.locator(".hotkey-editor[role=dialog] .modal-buttons button.secondary").click();
    await page.locator(".hotkey-editor[role=dialog]").waitFor({ state: "detached" });

    // Covered without a press, then left: the title comes back.
    const mouse = page.locator(".main-trigger-line").getByRole("button", { name: text["label.mouse_trigger"], exact: true });
    await mouse.hover();
    await shows(text["label.mouse_trigger"]);
    await page.evaluate(() => {
      const cover = document.createElement("div");
      cover.id = "cover";
      cover.style.cssText = "position:fixed;inset:0;z-index:5000";
      document.body.appendChild(cover);
    });
    await gone("the element was covered");
    await page.evaluate(() => document.getElementById("cover").remove());
    await page.mouse.move(2, 2);
    await waitFor(async () => (await mouse.getAttribute("title")) === text["label.mouse_trigger"], { what: "the title back" });
  });

  test("the colour picker opens where it fits in the content area", { timeout: 180_000 }, async () => {
    await openSettings("general");
    await fitToWindow();
    const area = page.locator(".settings-content");
    const swatch = page.locator(".color-swatch");
    const popover = page.getByTestId("color-picker-popover");
    // The swatch at the bottom of the visible content, then at its top.
    const cases = [
      { name: "scrolled to the end", scroll: () => area.evaluate((el) => { el.scrollTop = el.scrollHeight; }) },
      {
        name: "swatch at the top",
        scroll: () =>
          area.evaluate((el) => {
            const s = el.querySelector(".color-swatch").getBoundingClientRect();
            el.scrollTop += s.top - el.getBoundingClientRect().top - 4;
          }),
      },
    ];
    for (const c of cases) {
      await c.scroll();
      await swatch.click();
      await popover.waitFor();
      const [box, visible, window] = await Promise.all([
        popover.boundingBox(),
        area.boundingBox(),
        page.evaluate(() => ({ width: innerWidth, height: innerHeight })),
      ]);
      const inside = (b, o) => b.x >= o.x && b.y >= o.y && b.x + b.width <= o.x + o.width && b.y + b.height <= o.y + o.height;
      assert.ok(inside(box, visible), `${c.name}: picker ${JSON.stringify(box)} outside the content area ${JSON.stringify(visible)}`);
      assert.ok(inside(box, { x: 0, y: 0, ...window }), `${c.name}: outside the window`);
      await swatch.click();
      await popover.waitFor({ state: "detached" });
    }
  });

  test("the output select keeps showing a stored output language after its speech language is removed", { timeout: 180_000 }, async () => {
    const { stt_languages: languages } = await host.invoke("get_settings");
    await host.invoke("patch_settings", {
      patch: { stt_languages: [...languages, { code: "de-at", name: "Österreichisch" }], stt_output_language: "de-at" },
    });
    await openSettings("general");
    const output = page.getByLabel(text["label.stt_output_language"], { exact: true });
    const shown = () => output.evaluate((el) => ({ value: el.value, text: el.selectedOptions[0]?.textContent }));
    await waitFor(async () => (await shown()).value === "de-at", { what: "the output language shown" });

    await page.settled();
    await page.getByRole("button", { name: `${text["label.delete"]} de-at` }).click();
    const stored = await settingsWhere((s) => !s.stt_languages.some((l) => l.code === "de-at"), "the language removed");
    assert.equal(stored.stt_output_language, "de-at");
    await page.settled();
    assert.deepEqual(await shown(), { value: "de-at", text: "DE-AT" });
    // It is no longer offered as a speech language, so choosing none clears it for good.
    await output.selectOption("");
    await settingsWhere((s) => s.stt_output_language === "", "no output language");
    await waitFor(async () => (await shown()).text === text["label.stt_output_none"], { what: "none shown" });
    assert.equal(await output.locator('option[value="de-at"]').count(), 0);
  });
});
