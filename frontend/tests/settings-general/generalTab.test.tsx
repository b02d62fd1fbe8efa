import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import GeneralTab from "../../src/settings/GeneralTab";
import { FakeBackend, baseSettings, renderLoaded, settle, type Json } from "./harness";

let backend: FakeBackend;
let alert: ReturnType<typeof vi.fn>;

beforeEach(() => {
  backend = new FakeBackend().install();
  alert = vi.fn();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const base = baseSettings();
const baseApp = base.app as Json;
const baseAudio = base.audio as Json;
const baseActions = base.actions as Json;
const baseTrigger = baseActions.main_trigger as Json;

async function renderTab(settings?: Json) {
  if (settings) backend.settings = settings;
  await renderLoaded(<GeneralTab alert={alert} />);
  backend.calls = [];
}

const switchFor = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const selectFor = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;

describe("audio section", () => {
  it("each control sends the whole audio section with its one member changed", async () => {
    const cases: [string, () => void, Json][] = [
      ["sample rate", () => fireEvent.change(selectFor("label.audio_sample_rate"), { target: { value: "48000" } }), { sample_rate: 48000 }],
      ["noise suppression", () => fireEvent.click(switchFor("label.noise_suppression")), { noise_suppression: false }],
      ["echo cancellation", () => fireEvent.click(switchFor("label.echo_cancellation")), { echo_cancellation: true }],
      ["gain control", () => fireEvent.click(switchFor("label.auto_gain_control")), { auto_gain_control: true }],
    ];
    for (const [name, act, change] of cases) {
      await renderTab(baseSettings());
      act();
      await settle();
      expect(backend.patches(), name).toEqual([{ audio: { ...baseAudio, ...change } }]);
      cleanup();
    }
  });

  it("without an audio section the defaults fill it; the shown rate is 16000", async () => {
    const settings = baseSettings();
    delete settings.audio;
    await renderTab(settings);
    expect(selectFor("label.audio_sample_rate").value).toBe("16000");
    expect(switchFor("label.auto_gain_control").checked).toBe(true);
    fireEvent.click(switchFor("label.echo_cancellation"));
    await settle();
    expect(backend.patches()).toEqual([
      { audio: { sample_rate: 16000, noise_suppression: false, echo_cancellation: true, auto_gain_control: true } },
    ]);
  });

  it("the sample-rate captions fill in the rate and mark 16000 as recommended", async () => {
    backend.uiText = {
      "label.audio_sample_rate_recommended": "{rate} Hz (recommended)",
      "label.audio_sample_rate_option": "{rate} Hz",
    };
    await renderTab();
    const options = Array.from(selectFor("label.audio_sample_rate").options).map((o) => [o.value, o.textContent]);
    expect(options).toEqual([
      ["16000", "16000 Hz (recommended)"],
      ["24000", "24000 Hz"],
      ["32000", "32000 Hz"],
      ["48000", "48000 Hz"],
    ]);
  });

  it("offers a microphone choice only with more than one input, and follows the shell's input list", async () => {
    backend.audioInputs = { ...backend.audioInputs, inputs: [{ id: "alsa_input.builtin", label: "Built-in Audio" }] };
    await renderTab();
    await settle();
    expect(screen.queryByLabelText("label.microphone")).toBeNull();
    expect(backend.commands()).toEqual([]);

    // Plugged in while the tab is open: the shell says so and the list is read again.
    backend.audioInputs = {
      ...backend.audioInputs,
      inputs: [
        { id: "alsa_input.builtin", label: "Built-in Audio" },
        { id: "alsa_input.usb", label: "" },
      ],
    };
    await act(async () => backend.raise("audio-inputs-changed"));
    await settle();
    const select = selectFor("label.microphone");
    expect(select.className).toBe("mic-device-select");
    expect(Array.from(select.options).map((o) => [o.value, o.textContent])).toEqual([
      ["", "label.default_microphone"],
      ["alsa_input.builtin", "Built-in Audio"],
      ["alsa_input.usb", "Microphone 2"],
    ]);
    fireEvent.change(select, { target: { value: "alsa_input.usb" } });
    await settle();
    fireEvent.change(selectFor("label.microphone"), { target: { value: "" } });
    await settle();
    expect(backend.patches()).toEqual([{ preferred_microphone_id: "alsa_input.usb" }, { preferred_microphone_id: null }]);
  });

  it("shows a stored microphone that is not plugged in as the default input", async () => {
    backend.audioInputs = {
      ...backend.audioInputs,
      inputs: [
        { id: "alsa_input.builtin", label: "Built-in Audio" },
        { id: "alsa_input.usb", label: "USB Headset" },
      ],
    };
    const cases: [string | null, string][] = [
      ["alsa_input.usb", "alsa_input.usb"],
      // An id an earlier version stored: no longer matches anything.
      ["5f2c1d0e9a", ""],
      [null, ""],
    ];
    for (const [stored, shown] of cases) {
      await renderTab({ ...baseSettings(), preferred_microphone_id: stored });
      await settle();
      expect(selectFor("label.microphone").value, String(stored)).toBe(shown);
      cleanup();
    }
  });

  it("shows the audio switches the shell cannot apply as not available here, and ignores their clicks", async () => {
    backend.uiText = { "label.not_available_here": "Not available here" };
    backend.audioInputs = {
      inputs: [],
      available: { auto_gain_control: false, noise_suppression: true, echo_cancellation: false },
    };
    await renderTab();
    await settle();
    const rowOf = (label: string) => switchFor(label).closest(".settings-row") as HTMLElement;
    const notes = (label: string) => within(rowOf(label)).queryAllByText("Not available here").length;
    expect([notes("label.auto_gain_control"), notes("label.noise_suppression"), notes("label.echo_cancellation")]).toEqual([1, 0, 1]);
    expect(switchFor("label.auto_gain_control").getAttribute("aria-disabled")).toBe("true");
    expect(switchFor("label.noise_suppression").getAttribute("aria-disabled")).toBeNull();

    fireEvent.click(switchFor("label.auto_gain_control"));
    fireEvent.click(switchFor("label.echo_cancellation"));
    await settle();
    expect(backend.patches()).toEqual([]);
    fireEvent.click(switchFor("label.noise_suppression"));
    await settle();
    expect(backend.patches()).toEqual([{ audio: { ...baseAudio, noise_suppression: false } }]);
  });

  it("draws a switch the shell cannot apply off, though its stored value is on and stays so", async () => {
    backend.audioInputs = {
      inputs: [],
      available: { auto_gain_control: true, noise_suppression: false, echo_cancellation: true },
    };
    const stored = { sample_rate: 16000, noise_suppression: true, echo_cancellation: true, auto_gain_control: true };
    await renderTab({ ...baseSettings(), audio: stored });
    await settle();
    const drawn = (label: string) => [switchFor(label).checked, switchFor(label).getAttribute("aria-disabled")];
    expect(drawn("label.noise_suppression")).toEqual([false, "true"]);
    expect(drawn("label.echo_cancellation")).toEqual([true, null]);
    expect(drawn("label.auto_gain_control")).toEqual([true, null]);

    fireEvent.click(switchFor("label.echo_cancellation"));
    await settle();
    expect(backend.patches()).toEqual([{ audio: { ...stored, echo_cancellation: false } }]);
  });
});

describe("appearance section", () => {
  it("each control sends the whole app section with its one member changed", async () => {
    const cases: [string, () => void, Json][] = [
      ["window mode", () => fireEvent.change(selectFor("label.window_mode"), { target: { value: "always_taskbar" } }), { window_mode: "always_taskbar" }],
      ["close on X", () => fireEvent.click(switchFor("label.close_on_x")), { close_on_x: true }],
      ["decorations", () => fireEvent.click(switchFor("label.window_decorations")), { ui_decorations: true }],
      ["transparency", () => fireEvent.change(screen.getByLabelText("label.window_transparency"), { target: { value: "35" } }), { ui_opacity: 0.65 }],
    ];
    for (const [name, act, change] of cases) {
      await renderTab(baseSettings());
      act();
      await settle();
      expect(backend.patches(), name).toEqual([{ app: { ...baseApp, ...change } }]);
      cleanup();
    }
  });

  it("shows what the stored values mean", async () => {
    const settings = baseSettings();
    settings.app = { ...baseApp, ui_opacity: 0.83, window_mode: "always_tray", close_on_x: true };
    await renderTab(settings);
    expect(screen.getByText("17%")).toBeTruthy();
    expect(screen.getByText("warn.always_tray")).toBeTruthy();
    expect(screen.getByText("label.close_on_x_desc")).toBeTruthy();

    fireEvent.change(selectFor("label.window_mode"), { target: { value: "usually_taskbar" } });
    fireEvent.click(switchFor("label.close_on_x"));
    await settle();
    expect(screen.queryByText("warn.always_tray")).toBeNull();
    expect(screen.getByText("label.close_on_x_desc_off")).toBeTruthy();
    // Two quick writes to one section: the second is built on the first's answer.
    expect(backend.patches()[1]).toEqual({ app: { ...(settings.app as Json), window_mode: "usually_taskbar", close_on_x: false } });
  });

  it("without a window mode the select shows usually_tray", async () => {
    const settings = baseSettings();
    settings.app = { ...baseApp, window_mode: undefined };
    await renderTab(settings);
    expect(selectFor("label.window_mode").value).toBe("usually_tray");
  });
});

describe("colour editor", () => {
  const hexText = () => screen.getByRole("button", { name: /^#[0-9A-F]{6}$/ });

  it("the hex field applies six hex digits to the chosen colour and ignores anything else", async () => {
    await renderTab();
    expect(hexText().textContent).toBe("#1D2125");
    const cases: [string, "Enter" | "blur" | "Escape", string | null][] = [
      ["3b82f6", "Enter", "#3b82f6"],
      ["#3b82f", "Enter", null],
      ["#ABCDEF", "blur", "#abcdef"],
      ["#00ff00", "Escape", null],
    ];
    for (const [text, how, applied] of cases) {
      backend.calls = [];
      fireEvent.click(hexText());
      const input = screen.getByLabelText("hex") as HTMLInputElement;
      expect(input.maxLength).toBe(7);
      fireEvent.change(input, { target: { value: text } });
      if (how === "blur") fireEvent.blur(input);
      else fireEvent.keyDown(input, { key: how });
      await settle();
      expect(screen.queryByLabelText("hex")).toBeNull();
      expect(backend.patches(), `${text} ${how}`).toEqual(
        applied ? [{ app: { ...(backend.settings.app as Json), ui_color: applied } }] : [],
      );
    }
  });

  it("the target switch picks the member the slider and the hex field write", async () => {
    await renderTab();
    fireEvent.click(screen.getByRole("button", { name: "label.text_color" }));
    expect(hexText().textContent).toBe("#FFFFFF");
    const slider = screen.getByLabelText("label.text_color") as HTMLInputElement;
    expect(slider.value).toBe("250");
    fireEvent.change(slider, { target: { value: "703" } });
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "label.box_color" }));
    fireEvent.change(screen.getByLabelText("label.box_color"), { target: { value: "125" } });
    await settle();
    expect(backend.patches()).toEqual([
      { app: { ...baseApp, ui_text_color: "#0061ff" } },
      { app: { ...baseApp, ui_text_color: "#0061ff", ui_box_color: "#808080" } },
    ]);
  });

  it("hovering the slider previews the colour under the pointer without saving", async () => {
    await renderTab();
    const slider = screen.getByLabelText("label.background_color");
    slider.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 10, right: 300, bottom: 10, x: 100, y: 0, toJSON() {} });
    fireEvent.mouseMove(slider, { clientX: 150, buttons: 0 }); // a quarter: 250, white
    expect(hexText().textContent).toBe("#FFFFFF");
    fireEvent.mouseMove(slider, { clientX: 300, buttons: 0 });
    expect(hexText().textContent).toBe("#FF0000");
    fireEvent.mouseMove(slider, { clientX: 200, buttons: 1 }); // dragging: no preview change
    expect(hexText().textContent).toBe("#FF0000");
    fireEvent.mouseLeave(slider);
    expect(hexText().textContent).toBe("#1D2125");
    expect(backend.patches()).toEqual([]);
  });

  it("the picker applies its colour at once and closes on a press outside it", async () => {
    await renderTab();
    fireEvent.click(screen.getByRole("button", { name: "label.accent_color" }));
    const popover = screen.getByTestId("color-picker-popover");
    fireEvent.keyDown(within(popover).getByRole("slider", { name: "Hue" }), { key: "ArrowRight", keyCode: 39 });
    await settle();
    const patches = backend.patches();
    expect(patches).toHaveLength(1);
    const app = patches[0].app as Json;
    expect(app.ui_color).toMatch(/^#[0-9a-f]{6}$/);
    expect(app.ui_color).not.toBe("#1d2125");
    expect({ ...app, ui_color: baseApp.ui_color }).toEqual(baseApp);

    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId("color-picker-popover")).toBeNull();
  });
});

describe("speech languages", () => {
  const openForm = () => fireEvent.click(screen.getByText("label.add_language", { exact: false }));

  it("adds a custom language with its code cut to five lower-case characters", async () => {
    await renderTab();
    openForm();
    const code = screen.getByPlaceholderText("placeholder.language_code") as HTMLInputElement;
    const name = screen.getByPlaceholderText("placeholder.language_name") as HTMLInputElement;
    const save = screen.getByRole("button", { name: "label.save" }) as HTMLButtonElement;
    for (const [typed, kept] of [["DE-AT", "de-at"], ["english", "engli"]]) {
      fireEvent.change(code, { target: { value: typed } });
      expect(code.value).toBe(kept);
    }
    expect(save.disabled).toBe(true);
    fireEvent.change(name, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(code, { target: { value: " nds " } });
    fireEvent.change(name, { target: { value: " Low German " } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await settle();
    expect(backend.patches()).toEqual([{ stt_languages: [...(base.stt_languages as Json[]), { code: "nds", name: "Low German" }] }]);
    expect(screen.queryByPlaceholderText("placeholder.language_code")).toBeNull();
    expect(screen.getByText("NDS")).toBeTruthy();
  });

  it("offers the curated languages not yet in the list, then the custom entry", async () => {
    await renderTab();
    openForm();
    const select = screen.getByLabelText("label.add_language") as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual([
      "-- label.add_language --",
      "French (FR)",
      "Italian (IT)",
      "label.custom_language",
    ]);
    fireEvent.change(select, { target: { value: "it" } });
    expect((screen.getByPlaceholderText("placeholder.language_name") as HTMLInputElement).value).toBe("Italian");
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();
    expect(backend.patches()).toEqual([{ stt_languages: [...(base.stt_languages as Json[]), { code: "it", name: "Italian" }] }]);
  });

  it("refuses a code already in the list and keeps the form", async () => {
    backend.uiText = { "error.language_exists": 'Language code "{code}" already exists.' };
    await renderTab();
    openForm();
    fireEvent.change(screen.getByPlaceholderText("placeholder.language_code"), { target: { value: "de " } });
    fireEvent.change(screen.getByPlaceholderText("placeholder.language_name"), { target: { value: "Deutsch" } });
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();
    expect(alert).toHaveBeenCalledWith('Language code "de" already exists.');
    expect(backend.patches()).toEqual([]);
    expect((screen.getByPlaceholderText("placeholder.language_name") as HTMLInputElement).value).toBe("Deutsch");
    fireEvent.click(screen.getByRole("button", { name: "label.cancel" }));
    openForm();
    expect((screen.getByPlaceholderText("placeholder.language_code") as HTMLInputElement).value).toBe("");
  });

  it("removes the entry at its position and leaves the output language alone", async () => {
    const settings = baseSettings();
    settings.stt_languages = [
      { code: "de", name: "German" },
      { code: "en", name: "English" },
      { code: "de", name: "Deutsch" },
    ];
    await renderTab(settings);
    fireEvent.click(screen.getAllByRole("button", { name: "label.delete de" })[1]);
    await settle();
    expect(backend.patches()).toEqual([
      { stt_languages: [{ code: "de", name: "German" }, { code: "en", name: "English" }] },
    ]);
  });

  it("the output language offers every language but all, and saves the chosen code", async () => {
    await renderTab();
    const select = selectFor("label.stt_output_language");
    expect(select.value).toBe("de");
    expect(Array.from(select.options).map((o) => [o.value, o.textContent, o.disabled])).toEqual([
      ["", "label.stt_output_none", false],
      ["en", "English (EN)", false],
      ["de", "German (DE)", false],
      ["---", "---", true],
      ["label.stt_output_add_hint", "label.stt_output_add_hint", true],
    ]);
    fireEvent.change(select, { target: { value: "en" } });
    await settle();
    fireEvent.change(selectFor("label.stt_output_language"), { target: { value: "" } });
    await settle();
    expect(backend.patches()).toEqual([{ stt_output_language: "en" }, { stt_output_language: "" }]);
  });
});

describe("restore defaults", () => {
  it("writes the four default sections, restores actions and quick prompts, then reloads", async () => {
    await renderTab();
    backend.defaults.stt_output_language = "fr"; // must not be taken over
    fireEvent.click(screen.getByRole("button", { name: "label.restore_defaults" }));
    await settle();
    const commands = backend.commands();
    expect(commands.slice(0, 4)).toEqual([
      "get_settings_defaults",
      "patch_settings",
      "restore_default_actions",
      "restore_default_quick_prompts",
    ]);
    expect(commands.slice(4)).toEqual(expect.arrayContaining(["get_settings", "get_actions"]));
    const d = backend.defaults;
    expect(backend.patches()).toEqual([{ app: d.app, actions: d.actions, audio: d.audio, stt_languages: d.stt_languages }]);
  });

  it("stops where a step fails", async () => {
    await renderTab();
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.failing.set("restore_default_actions", "disk full");
    fireEvent.click(screen.getByRole("button", { name: "label.restore_defaults" }));
    await settle();
    expect(backend.commands()).toEqual(["get_settings_defaults", "patch_settings", "restore_default_actions"]);
    expect(alert).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("Failed to restore defaults: disk full");
  });
});

describe("main trigger", () => {
  const chordRow = () => screen.getByTestId("main-chord");
  const rowBadges = (row: HTMLElement) => Array.from(row.querySelectorAll(".hotkey-badge")).map((b) => b.textContent);
  const area = () => screen.getByTestId("hotkey-editor-recording");

  it("records a chord and stores it in the main trigger beside its other members", async () => {
    await renderTab();
    expect(rowBadges(chordRow())).toEqual(["Super", "Ctrl", "Alt", "V"]);
    fireEvent.click(within(chordRow()).getByRole("button", { name: "label.edit" }));
    expect((within(screen.getByRole("dialog")).getByRole("switch") as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByText("label.hotkey_re_record", { exact: false }));
    fireEvent.keyDown(area(), { key: "Control", code: "ControlLeft" });
    fireEvent.keyDown(area(), { key: "Shift", code: "ShiftLeft" });
    fireEvent.keyDown(area(), { key: "K", code: "KeyK" });
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("switch"));
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(backend.patches()).toEqual([
      { actions: { ...baseActions, main_trigger: { ...baseTrigger, chord: "Ctrl+Shift+K,K", double_tap: true } } },
    ]);
    expect(backend.commands()).toContain("get_actions"); // reloaded
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rowBadges(chordRow())).toEqual(["Ctrl", "Shift", "K", "K"]);
  });

  it("a chord of modifiers alone is refused with the hotkey alert; a removed chord writes nothing", async () => {
    backend.uiText = { "error.save_hotkey_failed": "Failed to save hotkey." };
    await renderTab();
    fireEvent.click(within(chordRow()).getByRole("button", { name: "label.edit" }));
    fireEvent.click(screen.getByText("label.hotkey_re_record", { exact: false }));
    fireEvent.keyDown(area(), { key: "Meta", code: "MetaLeft" });
    fireEvent.keyDown(area(), { key: "Control", code: "ControlLeft" });
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(alert).toHaveBeenCalledWith("Failed to save hotkey.");

    fireEvent.click(within(chordRow()).getByRole("button", { name: "label.edit" }));
    fireEvent.click(screen.getByText("label.hotkey_delete", { exact: false }));
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(backend.patches()).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a failed chord save is logged and shown", async () => {
    backend.uiText = { "error.save_hotkey_failed": "Failed to save hotkey." };
    await renderTab();
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.failing.set("patch_settings", "Validation failed");
    fireEvent.click(within(chordRow()).getByRole("button", { name: "label.edit" }));
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(console.error).toHaveBeenCalledWith("Failed to save chord: Validation failed");
    expect(alert).toHaveBeenCalledWith("Failed to save hotkey.");
  });

  it("records and removes the mouse trigger", async () => {
    backend.uiText = { "label.mouse_prefix": "Mouse", "label.mouse_middle": "Middle" };
    await renderTab();
    const mouseRow = screen.getByTestId("main-mouse-trigger");
    expect(mouseRow.textContent).toContain("placeholder.no_mouse_trigger");
    fireEvent.click(within(mouseRow).getByRole("button", { name: "label.mouse_trigger" }));
    fireEvent.mouseDown(area(), { button: 1, ctrlKey: true });
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(rowBadges(screen.getByTestId("main-mouse-trigger"))).toEqual(["Ctrl", "Mouse Middle"]);

    fireEvent.click(within(screen.getByTestId("main-mouse-trigger")).getByRole("button", { name: "label.mouse_trigger" }));
    fireEvent.click(screen.getByText("label.hotkey_delete", { exact: false }));
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(backend.patches()).toEqual([
      { actions: { ...baseActions, main_trigger: { ...baseTrigger, mouse_trigger: "ctrl+middle" } } },
      { actions: { ...baseActions, main_trigger: { ...baseTrigger, mouse_trigger: null } } },
    ]);
  });

  it("a failed mouse-trigger save is logged and shown", async () => {
    backend.uiText = { "error.save_mouse_trigger_failed": "Failed to save mouse trigger." };
    await renderTab();
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.failing.set("patch_settings", "disk full");
    fireEvent.click(screen.getByRole("button", { name: "label.mouse_trigger" }));
    fireEvent.mouseDown(area(), { button: 4 });
    fireEvent.click(screen.getByText("label.save"));
    await settle();
    expect(console.error).toHaveBeenCalledWith("Failed to save mouse trigger: disk full");
    expect(alert).toHaveBeenCalledWith("Failed to save mouse trigger.");
  });
});

describe("failed writes", () => {
  it("show nothing and leave the store as the backend last sent it", async () => {
    await renderTab();
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend.failing.set("patch_settings", "Validation failed");
    fireEvent.click(switchFor("label.window_decorations"));
    await act(async () => {});
    await settle();
    expect(switchFor("label.window_decorations").checked).toBe(false);
    expect(alert).not.toHaveBeenCalled();
  });
});
