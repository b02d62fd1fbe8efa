import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import ActionsTab from "../../src/settings/ActionsTab";
import { renderWithBackend, settle, type FakeBackend } from "./fakeBackend";

const C_MAIN = { connection_id: "c1", display_name: "Main", provider_id: "openai", capabilities: ["llm"], model_id: "m1" };
const C_EYES = { connection_id: "c2", display_name: "", provider_id: "openai", capabilities: ["llm", "vision"], model_id: "m2" };
const C_EARS = { connection_id: "c3", display_name: "Ears", provider_id: "openai", capabilities: ["stt"], model_id: "w1" };
const ALL_CONNECTIONS = [C_MAIN, C_EYES, C_EARS];

const base = {
  enabled: true,
  sequence: 0,
  hidden: false,
  hotkey_execution_mode: "paste",
  capability_requirements: [] as { capability: string; min_sequence: number }[],
  created_at: "2024-05-01T10:00:00Z",
  updated_at: "2024-05-01T10:00:00Z",
};

const BUILTIN = {
  ...base,
  id: "paste_plain",
  kind: "builtin",
  mode: "local_transform",
  display_key: "builtin.paste_plain",
  description_key: "builtin.paste_plain_desc",
};
const ALPHA = {
  ...base,
  id: "u1",
  kind: "user",
  mode: "ai_transform",
  display_key: "label.new_action",
  description_key: "label.custom_ai_command",
  custom_name: "Alpha",
  custom_description: "Mine before",
  direct_hotkey: "<ctrl>+<alt>+k",
  mouse_trigger: "ctrl+middle",
  capability_requirements: [{ capability: "llm", min_sequence: 1 }],
  prompt_template: "Do it",
};
const PASTE = {
  ...base,
  id: "u2",
  kind: "custom",
  mode: "static_text_paste",
  display_key: "label.new_action",
  description_key: "label.custom_text_paste",
  enabled: false,
  prompt_template: "",
  static_text_template: "Hello",
};
const VISION = {
  ...base,
  id: "v1",
  kind: "custom",
  mode: "ai_transform",
  display_key: "default.describe",
  description_key: "default.describe_desc",
  enabled: false,
  capability_requirements: [
    { capability: "vision", min_sequence: 1 },
    { capability: "llm", min_sequence: 1 },
  ],
  prompt_template: "Describe",
};
const ACTIONS = [BUILTIN, ALPHA, PASTE, VISION];

const UI_TEXT = {
  "label.custom_ai_command": "Custom AI command",
  "label.custom_text_paste": "Custom text paste",
  "placeholder.default_prompt": "Default prompt",
  "warn.capability_not_configured": "Needs {capability}.",
  "warn.hotkey_duplicate": "Already used by '{action_name}'.",
  "error.save_hotkey_failed": "Hotkey not saved.",
  "error.save_mouse_trigger_failed": "Mouse trigger not saved.",
  "confirm.delete_action": "Delete?",
  "confirm.restore_default_actions": "Restore actions?",
  "label.default_connection": "Default ({name})",
  "label.fallback_none": "None",
  "default.describe": "Describe image",
};

interface SetupOptions {
  connections?: Record<string, unknown>[];
  actions?: Record<string, unknown>[];
  accept?: boolean;
}

async function setup({ connections = ALL_CONNECTIONS, actions = ACTIONS, accept = true }: SetupOptions = {}) {
  const alert = vi.fn();
  const confirm = vi.fn((_message: string, action: () => void) => {
    if (accept) action();
  });
  const r = await renderWithBackend(<ActionsTab alert={alert} confirm={confirm} />, {
    settings: {
      actions: { auto_paste: true, copy_to_clipboard: false },
      routing_defaults: { default_llm_connection_id: "c1" },
    },
    actions,
    connections,
    uiText: UI_TEXT,
  });
  return { ...r, alert, confirm };
}

const card = (id: string) => {
  const el = document.querySelector(`.action-card[data-action-id="${id}"]`);
  if (!el) throw new Error(`no card ${id}`);
  return el as HTMLElement;
};
const inCard = (id: string) => within(card(id));
const updates = (backend: FakeBackend) => backend.callsOf("update_action");

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("output switches", () => {
  it.each([
    { member: "auto_paste", index: 0, sent: false },
    { member: "copy_to_clipboard", index: 1, sent: true },
  ])("$member sends only its own member", async ({ member, index, sent }) => {
    const { backend } = await setup();
    const cards = document.querySelectorAll(".actions-tab__switch-card");
    fireEvent.click(within(cards[index] as HTMLElement).getByRole("switch"));
    await settle();
    expect(backend.writes()).toEqual([["patch_settings", { patch: { actions: { [member]: sent } } }]]);
  });
});

describe("inline name and description", () => {
  it.each([
    { field: "name", typed: "  Beta  ", saved: { custom_name: "Beta" }, shown: "Beta" },
    { field: "name", typed: "   ", saved: null, shown: "Alpha" },
    { field: "name", typed: "Alpha", saved: null, shown: "Alpha" },
    { field: "description", typed: "", saved: { custom_description: null }, shown: "Custom AI command" },
    { field: "description", typed: " Custom AI command ", saved: { custom_description: null }, shown: "Custom AI command" },
    { field: "description", typed: " New words ", saved: { custom_description: "New words" }, shown: "New words" },
    { field: "description", typed: "Mine before ", saved: null, shown: "Mine before" },
  ])("$field left as '$typed'", async ({ field, typed, saved, shown }) => {
    const { backend } = await setup();
    const input = card("u1").querySelector(`.action-card__${field}-input`) as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.blur(input);
    await settle();
    expect(updates(backend)).toEqual(saved ? [{ actionId: "u1", action: { ...ALPHA, ...saved } }] : []);
    expect(input.value).toBe(shown);
  });

  it("built-in actions show their texts without inputs", async () => {
    await setup();
    expect(card("paste_plain").querySelector("input[type=text]")).toBeNull();
    expect(inCard("paste_plain").getByText("builtin.paste_plain")).toBeTruthy();
    expect(inCard("paste_plain").queryByRole("button", { name: "label.del" })).toBeNull();
  });

  it("a second edit sent before the first reply keeps the first edit", async () => {
    const { backend } = await setup();
    const name = card("u1").querySelector(".action-card__name-input") as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Beta" } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.blur(name);
    fireEvent.click(within(card("u1").querySelector(".action-card__row") as HTMLElement).getByRole("switch"));
    await settle();
    expect(updates(backend).map((u) => u.action)).toEqual([
      { ...ALPHA, custom_name: "Beta" },
      { ...ALPHA, custom_name: "Beta", hidden: true },
    ]);
  });
});

describe("enable switch", () => {
  it.each([
    { id: "v1", has: "stt only", connections: [C_EARS], alert: "Needs vision, llm.", looksOff: true, sent: null },
    { id: "v1", has: "llm only", connections: [C_MAIN], alert: "Needs vision.", looksOff: true, sent: null },
    { id: "v1", has: "everything", connections: ALL_CONNECTIONS, alert: null, looksOff: false, sent: true },
    { id: "u2", has: "nothing", connections: [], alert: null, looksOff: false, sent: true },
    // Switching off is always allowed.
    { id: "u1", has: "nothing", connections: [], alert: null, looksOff: true, sent: false },
  ])("$id with $has", async ({ id, connections, alert: warning, looksOff, sent }) => {
    const { backend, alert } = await setup({ connections });
    const toggle = inCard(id).getAllByRole("switch")[0];
    expect(toggle.closest(".toggle-switch")?.classList.contains("toggle-switch--disabled")).toBe(looksOff);
    fireEvent.click(toggle);
    await settle();
    if (warning) {
      expect(alert).toHaveBeenCalledWith(warning);
      expect(backend.writes()).toEqual([]);
    } else {
      const record = ACTIONS.find((a) => a.id === id)!;
      expect(backend.writes()).toEqual([["update_action", { actionId: id, action: { ...record, enabled: sent } }]]);
      expect(backend.callsOf("get_actions")).toHaveLength(1);
    }
  });
});

// Records a trigger in the open editor the way a user would.
const recordTrigger: Record<string, (area: HTMLElement) => void> = {
  direct_hotkey: (area) => {
    fireEvent.keyDown(area, { key: "Control", code: "ControlLeft" });
    fireEvent.keyDown(area, { key: "Alt", code: "AltLeft" });
    fireEvent.keyDown(area, { key: "k", code: "KeyK" });
  },
  mouse_trigger: (area) => {
    fireEvent.mouseDown(area, { button: 1, ctrlKey: true });
  },
};
const openEditor: Record<string, string> = {
  direct_hotkey: "label.hotkey_editor_title",
  mouse_trigger: "label.mouse_editor_title",
};

describe("saving a trigger", () => {
  it.each(["direct_hotkey", "mouse_trigger"])("a %s of another action is taken over only after confirming", async (member) => {
    const { backend, confirm } = await setup();
    fireEvent.click(inCard("u2").getByRole("button", { name: openEditor[member] }));
    recordTrigger[member](screen.getByTestId("hotkey-editor-recording"));
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();

    expect(confirm).toHaveBeenCalledWith("Already used by 'Alpha'.", expect.any(Function));
    const value = (ALPHA as Record<string, unknown>)[member];
    expect(backend.writes()).toEqual([
      ["update_action", { actionId: "u1", action: { ...ALPHA, [member]: null } }],
      ["update_action", { actionId: "u2", action: { ...PASTE, [member]: value } }],
    ]);
    expect(backend.callsOf("get_actions")).toHaveLength(1);
    expect(screen.queryByTestId("hotkey-editor-recording")).toBeNull();
  });

  it.each(["direct_hotkey", "mouse_trigger"])("the %s editor holds the global triggers while it is open", async (member) => {
    const { backend } = await setup();
    fireEvent.click(inCard("u2").getByRole("button", { name: openEditor[member] }));
    await settle();
    expect(backend.callsOf("set_triggers_paused")).toEqual([{ paused: true }]);
    fireEvent.click(screen.getByRole("button", { name: "label.cancel_edit" }));
    await settle();
    expect(backend.callsOf("set_triggers_paused")).toEqual([{ paused: true }, { paused: false }]);
  });

  it.each(["direct_hotkey", "mouse_trigger"])("declining the take-over of a %s saves nothing", async (member) => {
    const { backend, confirm } = await setup({ accept: false });
    fireEvent.click(inCard("u2").getByRole("button", { name: openEditor[member] }));
    recordTrigger[member](screen.getByTestId("hotkey-editor-recording"));
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(backend.writes()).toEqual([]);
  });

  it.each([
    { member: "direct_hotkey", failure: "Hotkey not saved." },
    { member: "mouse_trigger", failure: "Mouse trigger not saved." },
  ])("a $member nobody else has is saved at once; a failure is shown", async ({ member, failure }) => {
    const { backend, alert, confirm } = await setup({ actions: [BUILTIN, PASTE] });
    backend.failing.set("update_action", "disk full");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(inCard("u2").getByRole("button", { name: openEditor[member] }));
    recordTrigger[member](screen.getByTestId("hotkey-editor-recording"));
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(backend.writes()).toEqual([
      ["update_action", { actionId: "u2", action: { ...PASTE, [member]: (ALPHA as Record<string, unknown>)[member] } }],
    ]);
    expect(alert).toHaveBeenCalledWith(failure);
    expect(error).toHaveBeenCalledWith(`Failed to save ${member}: disk full`);
  });

  it("deleting the trigger in the editor saves null", async () => {
    const { backend, confirm } = await setup();
    fireEvent.click(inCard("u1").getByRole("button", { name: "label.hotkey_editor_title" }));
    fireEvent.click(screen.getByRole("button", { name: /label\.hotkey_delete/ }));
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    await settle();
    expect(confirm).not.toHaveBeenCalled();
    expect(backend.writes()).toEqual([["update_action", { actionId: "u1", action: { ...ALPHA, direct_hotkey: null } }]]);
  });
});

describe("mode switch and templates", () => {
  it.each([
    {
      id: "u2",
      button: "label.mode_ai_command",
      sent: {
        ...PASTE,
        mode: "ai_transform",
        description_key: "label.custom_ai_command",
        capability_requirements: [{ capability: "llm", min_sequence: 1 }],
        prompt_template: "Default prompt",
      },
    },
    {
      id: "u1",
      button: "label.mode_ai_command",
      sent: null,
    },
    {
      id: "u1",
      button: "label.mode_text_paste",
      sent: { ...ALPHA, mode: "static_text_paste", description_key: "label.custom_text_paste", capability_requirements: [] },
    },
  ])("$id: $button", async ({ id, button, sent }) => {
    const { backend } = await setup();
    fireEvent.click(inCard(id).getByRole("button", { name: button }));
    await settle();
    expect(updates(backend)).toEqual(sent ? [{ actionId: id, action: sent }] : []);
  });

  it("AI mode cannot be chosen without a language-model connection", async () => {
    await setup({ connections: [C_EARS] });
    expect((inCard("u2").getByRole("button", { name: "label.mode_ai_command" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    { id: "u1", member: "prompt_template", typed: "Shorter", leave: "blur" },
    { id: "u2", member: "static_text_template", typed: "Bye", leave: "enter" },
  ])("the $member area saves when left by $leave", async ({ id, member, typed, leave }) => {
    const { backend } = await setup();
    const area = card(id).querySelector("textarea") as HTMLTextAreaElement;
    area.focus();
    fireEvent.keyDown(area, { key: "Enter", shiftKey: true });
    expect(updates(backend)).toEqual([]);
    fireEvent.change(area, { target: { value: typed } });
    if (leave === "enter") fireEvent.keyDown(area, { key: "Enter" });
    else fireEvent.blur(area);
    await settle();
    const record = ACTIONS.find((a) => a.id === id)!;
    expect(updates(backend)).toEqual([{ actionId: id, action: { ...record, [member]: typed } }]);
  });
});

describe("card controls", () => {
  it("delete asks, then deletes and reloads", async () => {
    const { backend, confirm } = await setup();
    fireEvent.click(inCard("u2").getByRole("button", { name: "label.del" }));
    expect(confirm).toHaveBeenCalledWith("Delete?", expect.any(Function));
    await settle();
    expect(backend.writes()).toEqual([["delete_action", { actionId: "u2" }]]);
    expect(backend.callsOf("get_actions")).toHaveLength(1);
  });

  it.each([
    { id: "u1", button: "tooltip.move_down", order: ["paste_plain", "u2", "u1", "v1"] },
    { id: "u1", button: "tooltip.move_up", order: ["u1", "paste_plain", "u2", "v1"] },
    { id: "paste_plain", button: "tooltip.move_up", order: null },
    { id: "v1", button: "tooltip.move_down", order: null },
  ])("$id $button", async ({ id, button, order }) => {
    const { backend } = await setup();
    const b = inCard(id).getByRole("button", { name: button }) as HTMLButtonElement;
    expect(b.disabled).toBe(order === null);
    fireEvent.click(b);
    await settle();
    expect(backend.writes()).toEqual(order ? [["reorder_actions", { order }]] : []);
  });

  it.each([
    {
      what: "visibility",
      act: () => fireEvent.click(within(card("u1").querySelector(".action-card__row") as HTMLElement).getByRole("switch")),
      sent: { hidden: true },
    },
    {
      what: "execution mode",
      act: () => fireEvent.click(inCard("u1").getByRole("button", { name: "label.hotkey_mode_clipboard" })),
      sent: { hotkey_execution_mode: "clipboard" },
    },
  ])("$what is saved into the whole record", async ({ act, sent }) => {
    const { backend } = await setup();
    act();
    await settle();
    expect(updates(backend)).toEqual([{ actionId: "u1", action: { ...ALPHA, ...sent } }]);
  });

  it("the execution mode row needs a trigger", async () => {
    await setup();
    expect(inCard("u2").queryByText("label.hotkey_execution_mode")).toBeNull();
    expect(inCard("u1").getByText("label.hotkey_execution_mode")).toBeTruthy();
  });
});

describe("connection choices", () => {
  const options = (select: HTMLElement) => Array.from((select as HTMLSelectElement).options).map((o) => o.textContent);

  it("offers the required capability and vision, naming the current defaults", async () => {
    await setup();
    const alpha = inCard("u1");
    expect(options(alpha.getByLabelText("label.select_llm_connection"))).toEqual(["Default (Main)", "Main (m1)", "c2 (m2)"]);
    expect(options(alpha.getByLabelText("label.select_vision_connection"))).toEqual(["Default (None)", "c2 (m2)"]);
    expect(alpha.queryByLabelText("label.select_stt_connection")).toBeNull();
    expect(inCard("u2").queryByRole("combobox")).toBeNull();
  });

  it.each([
    { label: "label.select_llm_connection", value: "c2", sent: { llm_connection_id: "c2" } },
    { label: "label.select_vision_connection", value: "c2", sent: { vision_connection_id: "c2" } },
  ])("$label saves its member", async ({ label, value, sent }) => {
    const { backend } = await setup({ actions: [{ ...ALPHA, llm_connection_id: "c1" }] });
    fireEvent.change(inCard("u1").getByLabelText(label), { target: { value } });
    await settle();
    expect(updates(backend)).toEqual([{ actionId: "u1", action: { ...ALPHA, llm_connection_id: "c1", ...sent } }]);
  });

  it("the default entry saves null", async () => {
    const { backend } = await setup({ actions: [{ ...ALPHA, llm_connection_id: "c1" }] });
    fireEvent.change(inCard("u1").getByLabelText("label.select_llm_connection"), { target: { value: "" } });
    await settle();
    expect(updates(backend)).toEqual([{ actionId: "u1", action: { ...ALPHA, llm_connection_id: null } }]);
  });
});

describe("header buttons", () => {
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it.each([
    {
      connections: ALL_CONNECTIONS,
      record: {
        mode: "ai_transform",
        description_key: "label.custom_ai_command",
        prompt_template: "Default prompt",
        capability_requirements: [{ capability: "llm", min_sequence: 1 }],
      },
    },
    {
      connections: [C_EARS],
      record: {
        mode: "static_text_paste",
        description_key: "label.custom_text_paste",
        static_text_template: "",
        capability_requirements: [],
      },
    },
  ])("add creates a $record.mode action and shows it", async ({ connections, record }) => {
    const scrolled: { id: string | undefined; options: unknown }[] = [];
    Element.prototype.scrollIntoView = vi.fn(function (this: HTMLElement, options?: unknown) {
      scrolled.push({ id: this.dataset.actionId, options });
    });
    const { backend } = await setup({ connections });
    fireEvent.click(screen.getByRole("button", { name: "label.add_new" }));
    await settle();
    const created = backend.callsOf("create_action");
    expect(created).toEqual([
      {
        action: { id: expect.stringMatching(UUID), kind: "user", enabled: true, display_key: "label.new_action", ...record },
      },
    ]);
    expect(backend.callsOf("get_actions")).toHaveLength(1);
    expect(scrolled).toEqual([{ id: created[0].action.id, options: { behavior: "smooth", block: "end" } }]);
  });

  it("restore defaults asks, then restores and reloads", async () => {
    const { backend, confirm } = await setup();
    fireEvent.click(screen.getByRole("button", { name: "label.restore_defaults" }));
    expect(confirm).toHaveBeenCalledWith("Restore actions?", expect.any(Function));
    await settle();
    expect(backend.writes()).toEqual([["restore_default_actions", {}]]);
    expect(backend.callsOf("get_actions")).toHaveLength(1);
  });
});
