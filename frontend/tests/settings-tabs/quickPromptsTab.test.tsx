import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import QuickPromptsTab from "../../src/settings/QuickPromptsTab";
import { renderWithBackend, settle } from "./fakeBackend";

const qp = (id: string, type: string, extra: Record<string, unknown> = {}) => ({
  id,
  label: `Label ${id}`,
  prompt_text: `Text ${id}`,
  enabled: true,
  for_content_type: type,
  left_action: "fill",
  right_action: "execute_copy",
  ...extra,
});

const PROMPTS = [
  qp("img1", "image"),
  qp("gen1", "text_general"),
  qp("img2", "image"),
  qp("gen2", "text_general"),
  qp("lang1", "text_language"),
];

const UI_TEXT = {
  "confirm.delete_action": "Delete this one?",
  "confirm.restore_default_quick_prompts": "Restore prompts?",
  "label.new_quick_prompt": "Fresh prompt",
};

const acceptAll = () => vi.fn((_message: string, action: () => void) => action());

async function setup(settings: Record<string, unknown> = {}, confirm = acceptAll()) {
  const r = await renderWithBackend(<QuickPromptsTab confirm={confirm} />, {
    settings: { quick_prompts: PROMPTS, ...settings },
    uiText: UI_TEXT,
  });
  return { ...r, confirm };
}

const card = (id: string) => {
  const el = document.querySelector(`[data-qp-id="${id}"]`);
  if (!el) throw new Error(`no card ${id}`);
  return within(el as HTMLElement);
};

const sentLists = (backend: { callsOf(c: string): Record<string, any>[] }) =>
  backend.callsOf("patch_settings").map((a) => a.patch.quick_prompts);

afterEach(cleanup);

describe("quick prompt moves stay inside the category", () => {
  it.each([
    { id: "gen1", button: "tooltip.move_down", order: ["img1", "gen2", "img2", "gen1", "lang1"] },
    { id: "img2", button: "tooltip.move_up", order: ["img2", "gen1", "img1", "gen2", "lang1"] },
    { id: "gen2", button: "tooltip.move_up", order: ["img1", "gen2", "img2", "gen1", "lang1"] },
  ])("$id $button swaps with its category neighbour", async ({ id, button, order }) => {
    const { backend } = await setup();
    fireEvent.click(card(id).getByRole("button", { name: button }));
    await settle();
    const lists = sentLists(backend);
    expect(lists).toHaveLength(1);
    expect(lists[0].map((p: { id: string }) => p.id)).toEqual(order);
  });

  it.each([
    { id: "gen1", button: "tooltip.move_up" },
    { id: "gen2", button: "tooltip.move_down" },
    { id: "img1", button: "tooltip.move_up" },
    { id: "lang1", button: "tooltip.move_down" },
  ])("$id cannot $button past its category's end, whatever stands beside it", async ({ id, button }) => {
    const { backend } = await setup();
    const b = card(id).getByRole("button", { name: button });
    expect((b as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(b);
    await settle();
    expect(backend.callsOf("patch_settings")).toHaveLength(0);
  });
});

describe("editing a quick prompt", () => {
  it("cancel writes the kept copy back after several saved changes", async () => {
    const { backend } = await setup();
    fireEvent.click(card("gen1").getByRole("button", { name: "label.edit" }));

    const label = screen.getByPlaceholderText("placeholder.quick_prompt_label");
    expect(document.activeElement).toBe(label);
    fireEvent.change(label, { target: { value: "  Changed  " } });
    fireEvent.blur(label);
    const text = screen.getByPlaceholderText("placeholder.quick_prompt_text");
    fireEvent.change(text, { target: { value: "new text" } });
    fireEvent.blur(text);
    const selects = card("gen1").getAllByRole("combobox");
    fireEvent.change(selects[1], { target: { value: "execute_paste" } });
    fireEvent.change(selects[0], { target: { value: "image" } });
    await settle();

    const edited = backend.data.settings.quick_prompts.find((p: { id: string }) => p.id === "gen1");
    expect(edited).toMatchObject({
      label: "Changed",
      prompt_text: "new text",
      left_action: "execute_paste",
      for_content_type: "image",
    });
    // It now stands in the image category.
    expect(document.querySelector('[data-category="image"] [data-qp-id="gen1"]')).not.toBeNull();

    fireEvent.click(card("gen1").getByRole("button", { name: "label.cancel_edit" }));
    await settle();
    expect(backend.data.settings.quick_prompts).toEqual(PROMPTS);
    expect(document.querySelector('[data-category="text_general"] [data-qp-id="gen1"]')).not.toBeNull();
    expect(card("gen1").getByText("Label gen1")).toBeTruthy();
  });

  it("leaving an emptied label keeps the old one", async () => {
    const { backend } = await setup();
    fireEvent.click(card("img1").getByRole("button", { name: "label.edit" }));
    const label = screen.getByPlaceholderText("placeholder.quick_prompt_label");
    fireEvent.change(label, { target: { value: "   " } });
    fireEvent.blur(label);
    await settle();
    expect((label as HTMLInputElement).value).toBe("Label img1");
    expect(backend.data.settings.quick_prompts[0].label).toBe("Label img1");
  });

  it("two changes made before the first reply both reach the backend", async () => {
    const { backend } = await setup();
    fireEvent.click(card("img1").getByRole("switch"));
    fireEvent.click(card("img2").getByRole("switch"));
    await settle();
    const enabled = backend.data.settings.quick_prompts.map((p: { enabled: boolean }) => p.enabled);
    expect(enabled).toEqual([false, true, false, true, true]);
  });

  it("a new prompt is appended, opened for editing, and cancel only closes it", async () => {
    const { backend } = await setup({}, acceptAll());
    fireEvent.click(screen.getByRole("button", { name: "label.add_quick_prompt" }));
    await settle();
    const lists = sentLists(backend);
    expect(lists).toHaveLength(1);
    const added = lists[0][PROMPTS.length];
    expect(lists[0].slice(0, PROMPTS.length)).toEqual(PROMPTS);
    expect(added).toEqual({
      id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      label: "Fresh prompt",
      prompt_text: "",
      enabled: true,
      for_content_type: "image",
      left_action: "fill",
      right_action: "execute_copy",
    });
    expect((screen.getByPlaceholderText("placeholder.quick_prompt_label") as HTMLInputElement).value).toBe("Fresh prompt");

    fireEvent.click(screen.getByRole("button", { name: "label.cancel_edit" }));
    await settle();
    expect(sentLists(backend)).toHaveLength(1);
    expect(screen.queryByPlaceholderText("placeholder.quick_prompt_label")).toBeNull();
    expect(backend.data.settings.quick_prompts).toHaveLength(PROMPTS.length + 1);
  });
});

describe("quick prompt list controls", () => {
  it("delete asks first and removes only that prompt", async () => {
    const declined = vi.fn();
    const { backend } = await setup({}, declined);
    fireEvent.click(card("gen2").getByRole("button", { name: "label.del" }));
    expect(declined).toHaveBeenCalledWith("Delete this one?", expect.any(Function));
    await settle();
    expect(backend.callsOf("patch_settings")).toHaveLength(0);

    declined.mock.calls[0][1]();
    await settle();
    expect(sentLists(backend)[0].map((p: { id: string }) => p.id)).toEqual(["img1", "gen1", "img2", "lang1"]);
    expect(document.querySelector('[data-qp-id="gen2"]')).toBeNull();
  });

  it("the enable switch saves only that prompt's flag", async () => {
    const { backend } = await setup();
    fireEvent.click(card("lang1").getByRole("switch"));
    await settle();
    expect(sentLists(backend)).toEqual([PROMPTS.map((p) => (p.id === "lang1" ? { ...p, enabled: false } : p))]);
  });

  it("the row switch sends its key alone and does not fold the section", async () => {
    const { backend } = await setup({ show_qp_text_language: true });
    const section = document.querySelector('[data-category="text_language"]') as HTMLElement;
    fireEvent.click(within(section).getAllByRole("switch")[0]);
    await settle();
    expect(backend.callsOf("patch_settings")).toEqual([{ patch: { show_qp_text_language: false } }]);
    expect(backend.callsOf("get_settings").length).toBeGreaterThan(0);
    expect(document.querySelector('[data-qp-id="lang1"]')).not.toBeNull();
  });

  it("a section header folds and unfolds its prompts", async () => {
    await setup();
    const header = within(document.querySelector('[data-category="image"]') as HTMLElement).getByText(
      "label.qp_category_image",
    );
    expect(within(header.parentElement as HTMLElement).getByText("(2)")).toBeTruthy();
    fireEvent.click(header);
    expect(document.querySelector('[data-qp-id="img1"]')).toBeNull();
    expect(document.querySelector('[data-qp-id="gen1"]')).not.toBeNull();
    fireEvent.click(header);
    expect(document.querySelector('[data-qp-id="img1"]')).not.toBeNull();
  });

  it("restore defaults asks, then restores and reloads", async () => {
    const { backend, confirm } = await setup();
    fireEvent.click(screen.getByRole("button", { name: "label.restore_defaults" }));
    expect(confirm).toHaveBeenCalledWith("Restore prompts?", expect.any(Function));
    await settle();
    expect(backend.writes()).toEqual([["restore_default_quick_prompts", {}]]);
    expect(backend.callsOf("get_settings")).toHaveLength(1);
  });
});
