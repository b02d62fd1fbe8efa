import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isCopyClick } from "../../src/panel/ClipboardPreviewCard";
import { leftClickLanguage, modelCandidates, rightClickLanguage } from "../../src/panel/derive";
import type { Connection } from "../../src/store/types";
import { settingsFixture } from "../frame/fakeBridge";
import { action, connection, makeBridge, mountPanel, newFakeRecording, settle, type FakeRecording } from "./harness";

const rec = vi.hoisted(() => ({ current: null as FakeRecording | null }));
vi.mock("../../src/audio/useAudioRecording", () => ({
  useAudioRecording: (opts: FakeRecording["opts"]) => {
    rec.current!.opts = opts;
    return rec.current!.value;
  },
}));
vi.mock("../../src/settings/SettingsView", () => ({ default: () => <div data-testid="settings-view" /> }));

beforeEach(() => {
  vi.useFakeTimers();
  rec.current = newFakeRecording();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("model selector", () => {
  it("names candidates, adding the model only where names collide", () => {
    const list = [
      connection("a", { display_name: "Work", model_id: "gpt-4o" }),
      connection("s", { display_name: "Speech", capabilities: ["stt"] }),
      connection("b", { display_name: "Work", model_id: "gpt-4o-mini" }),
      connection("c", { display_name: "", provider_id: "mistral", model_id: "small" }),
    ] as unknown as Connection[];
    expect(modelCandidates(list, "llm").map((c) => [c.number, c.name])).toEqual([
      [1, "Work (gpt-4o)"],
      [3, "Work (gpt-4o-mini)"],
      [4, "mistral"],
    ]);
    expect(modelCandidates(list, "stt").map((c) => [c.number, c.name])).toEqual([[2, "Speech"]]);
    expect(modelCandidates(list, "vision")).toEqual([]);
  });

  it("shows the default's number, switches it at once and saves the routing defaults", async () => {
    const settings = settingsFixture({
      routing_defaults: { default_llm_connection_id: "a", default_stt_connection_id: "s" },
    });
    const connections = [connection("a"), connection("s", { capabilities: ["stt"] }), connection("b")];
    const fake = makeBridge({ settings, connections });
    await mountPanel(fake);
    const trigger = screen.getByRole("button", { name: "Conn a" });
    expect(trigger.textContent).toBe("1");
    fireEvent.click(trigger);
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual(["1Conn a✓", "3Conn b"]);
    fireEvent.click(options[1]);
    await settle();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("button", { name: "Conn b" }).textContent).toBe("3");
    expect(fake.callsOf("patch_settings").map((c) => c.args)).toEqual([
      { patch: { routing_defaults: { default_llm_connection_id: "b", default_stt_connection_id: "s" } } },
    ]);
  });

  it("follows the clipboard: an image asks for vision connections", async () => {
    const fake = makeBridge({
      uiText: { "label.no_connections_for": "No connection for {cap}.", "label.image_processing": "Image Processing" },
      connections: [connection("a")],
      preview: { content_type: "image", preview: "data:image/png;base64,AA" },
    });
    await mountPanel(fake);
    const trigger = screen.getByRole("button", { name: "label.select_model" });
    expect(trigger.textContent).toBe("?");
    fireEvent.click(trigger);
    expect(screen.getByRole("listbox").textContent).toBe("No connection for Image Processing.");
    // A press elsewhere closes it.
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("language chips", () => {
  const langs = [
    { code: "en", name: "English" },
    { code: "de", name: "German" },
    { code: "all", name: "All Languages" },
  ];

  it.each([
    { name: "left click picks the input", at: { input: "en", output: "" }, code: "de", next: { input: "de", output: "" } },
    { name: "left click on the output clears it", at: { input: "en", output: "de" }, code: "de", next: { input: "de", output: "" } },
    { name: "left click on all", at: { input: "en", output: "de" }, code: "all", next: { input: "all", output: "de" } },
  ])("$name", ({ at, code, next }) => {
    expect(leftClickLanguage(at, code)).toEqual(next);
  });

  it.each([
    { name: "all is ignored", at: { input: "en", output: "" }, code: "all", result: null },
    { name: "the output is cleared", at: { input: "en", output: "de" }, code: "de", result: { next: { input: "en", output: "" }, save: "" } },
    { name: "another chip becomes the output", at: { input: "en", output: "" }, code: "de", result: { next: { input: "en", output: "de" }, save: "de" } },
    { name: "the input moves to the first other language", at: { input: "de", output: "" }, code: "de", result: { next: { input: "en", output: "de" }, save: "de" } },
  ])("right click: $name", ({ at, code, result }) => {
    expect(rightClickLanguage(at, code, langs)).toEqual(result);
  });

  it("colours and saves through the speech card", async () => {
    const speech = action("stt", { capability_requirements: [{ capability: "stt", min_sequence: 0 }] });
    const settings = settingsFixture({ routing_defaults: { default_stt_connection_id: "s1" } });
    const fake = makeBridge({
      settings,
      actions: [speech, action("text")],
      connections: [connection("s1", { capabilities: ["stt"] })],
      uiText: {
        "tooltip.language_chip": "{name} — Left: {input_label} — Right: {output_label}",
        "tooltip.input_language": "set as input language",
        "tooltip.output_language": "set as output language",
      },
    });
    await mountPanel(fake);
    // Only the speech card has chips.
    expect(document.querySelectorAll(".language-chips")).toHaveLength(1);
    const chip = (code: string) => screen.getByRole("button", { name: code });
    expect(chip("EN").className).toBe("language-chip language-chip--input");
    expect(chip("DE").title).toBe("German — Left: set as input language — Right: set as output language");

    fireEvent.contextMenu(chip("ALL"));
    await settle();
    expect(fake.callsOf("patch_settings")).toHaveLength(0);

    fireEvent.contextMenu(chip("DE"));
    await settle();
    expect(chip("DE").className).toBe("language-chip language-chip--output");
    expect(fake.callsOf("patch_settings").map((c) => c.args)).toEqual([{ patch: { stt_output_language: "de" } }]);
    expect(rec.current!.opts!.getLanguages()).toEqual({ input: "en", output: "de" });

    fireEvent.click(chip("ALL"));
    expect(rec.current!.opts!.getLanguages()).toEqual({ input: "all", output: "de" });
  });
});

describe("audio mode switch", () => {
  it("appears for an audio-capable default speech model and saves the other mode", async () => {
    const speech = action("stt", { capability_requirements: [{ capability: "stt", min_sequence: 0 }] });
    const audioConn = connection("s1", { capabilities: ["stt"], model_id: "voice-1", audio_mode: "transcribe" });
    const fake = makeBridge({
      settings: settingsFixture({ routing_defaults: { default_stt_connection_id: "s1" } }),
      actions: [speech],
      connections: [audioConn],
      providers: [{ provider_id: "openai", display_name: "OpenAI", capabilities: ["llm", "stt"], model_caps: { "voice-1": ["stt", "audio"] } }],
    });
    await mountPanel(fake);
    const transcribe = screen.getByRole("button", { name: "label.audio_mode_transcribe" });
    expect(transcribe.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(transcribe);
    await settle();
    expect(fake.callsOf("update_connection")).toHaveLength(0);

    const before = fake.callsOf("get_connections").length;
    fireEvent.click(screen.getByRole("button", { name: "label.audio_mode_answer" }));
    await settle();
    const { has_secret: _ignored, ...record } = audioConn;
    expect(fake.callsOf("update_connection").map((c) => c.args)).toEqual([
      { connectionId: "s1", connection: { ...record, audio_mode: "answer" } },
    ]);
    expect(fake.callsOf("get_connections").length).toBe(before + 1);
  });

  it("is absent when the model cannot take audio", async () => {
    const speech = action("stt", { capability_requirements: [{ capability: "stt", min_sequence: 0 }] });
    const fake = makeBridge({
      settings: settingsFixture({ routing_defaults: { default_stt_connection_id: "s1" } }),
      actions: [speech],
      connections: [connection("s1", { capabilities: ["stt"], model_id: "whisper-1", audio_mode: "transcribe" })],
      providers: [{ provider_id: "openai", display_name: "OpenAI", capabilities: ["stt"], model_caps: { "whisper-1": ["stt"] } }],
    });
    await mountPanel(fake);
    expect(document.querySelector(".audio-mode-switch")).toBeNull();
  });
});

describe("clipboard preview card", () => {
  it.each([
    { name: "middle of the card", x: 50, scrolls: false, copies: true },
    { name: "right sixth", x: 90, scrolls: false, copies: false },
    { name: "just inside the left five sixths", x: 83, scrolls: false, copies: true },
    { name: "just past the left five sixths", x: 84, scrolls: false, copies: false },
    { name: "on the scroll bar", x: 80, scrolls: true, copies: false },
    { name: "scroll bar width ignored when nothing scrolls", x: 80, scrolls: false, copies: true },
  ])("$name", ({ x, scrolls, copies }) => {
    expect(isCopyClick(x, { left: 0, right: 100, width: 100, scrollbarWidth: 25, scrolls })).toBe(copies);
  });

  it("copies the text back, turns green for 1.5 s and shows long counts", async () => {
    const fake = makeBridge({
      preview: { content_type: "text", preview: "x".repeat(200), char_count: 4321 },
      uiText: { "label.characters": "characters", "label.clipboard_copied": "Copied!" },
    });
    await mountPanel(fake);
    const card = document.querySelector(".clipboard-preview") as HTMLElement;
    expect(card.textContent).toContain("4321 characters");
    card.getBoundingClientRect = () => ({ left: 0, right: 300, width: 300, top: 0, bottom: 60, height: 60, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.click(card, { clientX: 280 });
    await settle();
    expect(fake.callsOf("write_clipboard")).toHaveLength(0);
    fireEvent.click(card, { clientX: 100 });
    await settle();
    expect(fake.callsOf("write_clipboard").map((c) => c.args)).toEqual([{ text: "x".repeat(200) }]);
    expect(card.classList.contains("clipboard-preview--copied")).toBe(true);
    expect(card.textContent).toContain("Copied!");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(card.classList.contains("clipboard-preview--copied")).toBe(false);
  });
});
