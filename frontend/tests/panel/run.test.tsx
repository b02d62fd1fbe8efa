import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settingsFixture } from "../frame/fakeBridge";
import { action, connection, makeBridge, mountPanel, newFakeRecording, settle, type FakeRecording } from "./harness";

const rec = vi.hoisted(() => ({ current: null as FakeRecording | null }));
vi.mock("../../src/audio/useAudioRecording", () => ({
  useAudioRecording: (opts: FakeRecording["opts"]) => {
    rec.current!.opts = opts;
    return rec.current!.value;
  },
}));
vi.mock("../../src/settings/SettingsView", () => ({
  default: ({ initialTab }: { initialTab: string }) => <div data-testid="settings-view">{initialTab}</div>,
}));

const withLlm = (over: Record<string, unknown> = {}) =>
  settingsFixture({ routing_defaults: { default_llm_connection_id: "c1" }, ...over });

let errors: string[];
beforeEach(() => {
  vi.useFakeTimers();
  rec.current = newFakeRecording();
  errors = [];
  vi.spyOn(console, "error").mockImplementation((m: unknown) => {
    errors.push(String(m));
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const prompt = () => screen.getByRole("textbox", { name: "placeholder.prompt_input" }) as HTMLTextAreaElement;

describe("running an action from the panel", () => {
  it("pastes with the prompt text after getting out of the way, then restores", async () => {
    const fake = makeBridge({ settings: withLlm(), actions: [action("a1")], connections: [connection("c1")] });
    await mountPanel(fake);
    fireEvent.change(prompt(), { target: { value: "make it short" } });
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: "name.a1: label.ai_paste" }));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(fake.commands().filter((c) => c !== "window.setSize")).toEqual([
      "window.minimize",
      "window.requestUserAttention",
      "execute_action",
      "window.hide",
    ]);
    expect(fake.callsOf("execute_action")[0].args).toEqual({
      actionId: "a1",
      request: { prompt: "make it short", paste: true },
    });
  });

  it("copies without touching the window", async () => {
    const fake = makeBridge({ settings: withLlm(), actions: [action("a1")], connections: [connection("c1")] });
    await mountPanel(fake);
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: "name.a1: tooltip.execute_clipboard" }));
    await settle();
    expect(fake.commands().filter((c) => c !== "window.setSize")).toEqual(["execute_action"]);
    expect(fake.callsOf("execute_action")[0].args).toEqual({ actionId: "a1", request: { prompt: "", paste: false } });
  });

  it.each([
    { mode: "always_tray", calls: ["window.hide", "execute_action"] },
    { mode: "usually_taskbar", calls: ["window.minimize", "window.requestUserAttention", "execute_action"] },
  ])("prepares the window by mode $mode", async ({ mode, calls }) => {
    const settings = withLlm({ app: { ...(settingsFixture().app as object), window_mode: mode } });
    const fake = makeBridge({ settings, actions: [action("a1")], connections: [connection("c1")] });
    await mountPanel(fake);
    fake.calls = [];
    fireEvent.click(screen.getByRole("button", { name: "name.a1: label.ai_paste" }));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(fake.commands().filter((c) => !c.startsWith("set_") && c !== "window.setSize")).toEqual(calls);
  });

  it("shows a failure as a toast for 20 s and still restores the window", async () => {
    const fake = makeBridge({ settings: withLlm(), actions: [action("a1")], connections: [connection("c1")] });
    fake.reply("execute_action", () => {
      throw "Provider said no\nDetails: 401";
    });
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "name.a1: label.ai_paste" }));
    await act(() => vi.advanceTimersByTimeAsync(250));
    const toast = document.querySelector(".action-toast");
    expect(toast?.textContent).toBe("Provider said no\nDetails: 401");
    expect(errors).toContain("Execution failed: Provider said no\nDetails: 401");
    expect(fake.commands()).toContain("window.hide");
    // Shown at 200 ms, once the window has been minimised and the call failed.
    await act(() => vi.advanceTimersByTimeAsync(19_900));
    expect(document.querySelector(".action-toast")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.querySelector(".action-toast")).toBeNull();
  });

  it("runs the first enabled, visible text action on Ctrl+Enter, also with an empty prompt", async () => {
    const actions = [
      action("local", { mode: "local_transform", capability_requirements: [] }),
      action("off", { enabled: false }),
      action("hidden", { hidden: true }),
      action("target"),
      action("later"),
    ];
    const fake = makeBridge({ settings: withLlm(), actions, connections: [connection("c1")] });
    await mountPanel(fake);
    fireEvent.keyDown(prompt(), { key: "Enter" });
    await settle();
    expect(fake.callsOf("execute_action")).toHaveLength(0);
    fireEvent.keyDown(prompt(), { key: "Enter", ctrlKey: true });
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(fake.callsOf("execute_action").map((c) => c.args)).toEqual([
      { actionId: "target", request: { prompt: "", paste: true } },
    ]);
  });

  it("offers copy and send for a typed prompt, running the default action", async () => {
    const fake = makeBridge({ settings: withLlm(), actions: [action("a1")], connections: [connection("c1")] });
    await mountPanel(fake);
    expect(screen.queryByRole("button", { name: "tooltip.execute_paste" })).toBeNull();
    fireEvent.change(prompt(), { target: { value: "  " } });
    expect(screen.queryByRole("button", { name: "tooltip.execute_paste" })).toBeNull();
    fireEvent.change(prompt(), { target: { value: "hello" } });
    fireEvent.click(screen.getByRole("button", { name: "tooltip.execute_clipboard" }));
    await settle();
    expect(fake.callsOf("execute_action")[0].args).toEqual({ actionId: "a1", request: { prompt: "hello", paste: false } });
  });

  it("needs setup without a text connection: no copy button, a disabled Setup button", async () => {
    const fake = makeBridge({ actions: [action("a1"), action("plain", { mode: "static_text_paste", capability_requirements: [] })] });
    await mountPanel(fake);
    const setup = screen.getByRole("button", { name: "name.a1: label.setup" });
    expect((setup as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "name.a1: tooltip.execute_clipboard" })).toBeNull();
    expect(screen.getAllByText("label.setup_required")).toHaveLength(1);
    // A fixed-text action needs nothing and reads "Paste".
    expect((screen.getByRole("button", { name: "name.plain: label.paste" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("starts speech recordings from a speech action's buttons", async () => {
    const speech = action("stt_paste", { capability_requirements: [{ capability: "stt", min_sequence: 0 }] });
    const settings = settingsFixture({ routing_defaults: { default_stt_connection_id: "s1" } });
    const fake = makeBridge({ settings, actions: [speech], connections: [connection("s1", { capabilities: ["stt"] })] });
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "name.stt_paste: tooltip.execute_clipboard" }));
    fireEvent.click(screen.getByRole("button", { name: "name.stt_paste: label.ai_paste" }));
    fireEvent.click(screen.getByRole("button", { name: "tooltip.mic_start" }));
    expect(rec.current!.starts).toEqual([
      ["action", "clipboard"],
      ["action", "paste"],
      ["prompt", "text"],
    ]);
    expect(fake.callsOf("execute_action")).toHaveLength(0);
  });

  it("shows an action-error message as a toast, or the provider text when it is empty", async () => {
    const fake = makeBridge({ uiText: { "error.provider_unavailable": "Provider is currently unavailable." } });
    await mountPanel(fake);
    fake.fire("action-error", { message: "Rate limited", action_id: "a", category: "provider_error" });
    await settle();
    expect(document.querySelector(".action-toast")?.textContent).toBe("Rate limited");
    fake.fire("action-error", { message: "", action_id: "a", category: "unknown" });
    await settle();
    expect(document.querySelector(".action-toast")?.textContent).toBe("Provider is currently unavailable.");
  });
});

describe("quick prompts", () => {
  const qp = (id: string, type: string, over: Record<string, unknown> = {}) => ({
    id,
    label: id.toUpperCase(),
    prompt_text: `prompt of ${id}`,
    enabled: true,
    for_content_type: type,
    left_action: "fill",
    right_action: "execute_copy",
    ...over,
  });
  const textClip = { content_type: "text", preview: "some text", char_count: 9 };

  it("runs the right part with its prompt and label, and fills the prompt bar from the left", async () => {
    const settings = withLlm({ quick_prompts: [qp("fix", "text_general"), qp("de", "text_language", { right_action: "execute_paste" })] });
    const fake = makeBridge({ settings, connections: [connection("c1")], preview: textClip });
    await mountPanel(fake);

    fireEvent.click(screen.getByRole("button", { name: "FIX: tooltip.execute_clipboard" }));
    await settle();
    expect(fake.callsOf("execute_quick_prompt").map((c) => c.args)).toEqual([
      { request: { prompt_text: "prompt of fix", label: "FIX", paste: false } },
    ]);

    fireEvent.click(screen.getByRole("button", { name: "DE: tooltip.execute_paste" }));
    await act(() => vi.advanceTimersByTimeAsync(250));
    expect(fake.callsOf("execute_quick_prompt")[1].args).toEqual({
      request: { prompt_text: "prompt of de", label: "DE", paste: true },
    });
    expect(fake.commands()).toContain("window.minimize");

    fireEvent.click(screen.getByRole("button", { name: "FIX" }));
    expect(prompt().value).toBe("prompt of fix");
    expect(fake.callsOf("execute_quick_prompt")).toHaveLength(2);
  });

  it("disables running parts without a text connection but keeps fill", async () => {
    const settings = settingsFixture({ quick_prompts: [qp("fix", "text_general")] });
    const fake = makeBridge({ settings, preview: textClip });
    await mountPanel(fake);
    expect((screen.getByRole("button", { name: "FIX: tooltip.execute_clipboard" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "FIX" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows failures as a toast", async () => {
    const settings = withLlm({ quick_prompts: [qp("fix", "text_general")] });
    const fake = makeBridge({ settings, connections: [connection("c1")], preview: textClip });
    fake.reply("execute_quick_prompt", () => {
      throw new Error("No AI connection configured for this action.");
    });
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "FIX: tooltip.execute_clipboard" }));
    await settle();
    expect(document.querySelector(".action-toast")?.textContent).toBe("No AI connection configured for this action.");
    expect(errors).toContain("Quick prompt execution failed: No AI connection configured for this action.");
  });

  it.each([
    { name: "text rows shown", settings: {}, preview: textClip, zone: "prompt-zone-top prompt-zone-top--text", history: true },
    { name: "both text rows off", settings: { show_qp_text_language: false, show_qp_text_general: false }, preview: textClip, zone: null, history: false },
    { name: "image clip with image row", settings: {}, preview: { content_type: "image", preview: "data:image/png;base64,AA" }, zone: "prompt-zone-top", history: true },
    { name: "image clip with image row off", settings: { show_qp_image: false }, preview: { content_type: "image", preview: "data:image/png;base64,AA" }, zone: null, history: false },
    { name: "empty clipboard", settings: {}, preview: { content_type: "empty" }, zone: null, history: false },
  ])("top zone: $name", async ({ settings, preview, zone, history }) => {
    const all = withLlm({
      quick_prompts: [qp("img", "image"), qp("de", "text_language"), qp("fix", "text_general")],
      ...settings,
    });
    const fake = makeBridge({ settings: all, connections: [connection("c1")], preview });
    await mountPanel(fake);
    expect(document.querySelector(".prompt-zone-top")?.className ?? null).toBe(zone);
    expect(!!screen.queryByRole("button", { name: "tooltip.open_history" })).toBe(history);
    const previewShown = preview.content_type !== "empty";
    expect(!!document.querySelector(".clipboard-preview")).toBe(previewShown);
  });

  it("opens the history tab from the H button", async () => {
    const fake = makeBridge({ settings: withLlm({ quick_prompts: [qp("fix", "text_general")] }), preview: textClip });
    await mountPanel(fake);
    fireEvent.click(screen.getByRole("button", { name: "tooltip.open_history" }));
    expect(screen.getByTestId("settings-view").textContent).toBe("history");
  });
});
