import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import HistoryTab from "../../src/settings/HistoryTab";
import { renderWithBackend, settle } from "./fakeBackend";

const UI_TEXT = {
  "label.unit_ms": " ms",
  "label.unit_seconds": " sec",
  "builtin.paste_plain": "Paste plain",
  "label.history_input": "In",
  "label.history_output": "Out",
  "label.clipboard_copied": "Copied!",
  "label.saved": "Saved!",
};

const entry = (extra: Record<string, unknown>) => ({
  action_id: "paste_plain",
  action_name: "builtin.paste_plain",
  timestamp: 1_700_000_000.5,
  duration: 0.5,
  input_preview: "",
  output_preview: "",
  model_id: "local",
  status: "success",
  ...extra,
});

async function setup(history: Record<string, unknown>[] = [], historySettings = { enabled: true, max_entries: 15 }) {
  const view = await renderWithBackend(<HistoryTab />, {
    settings: { history: historySettings },
    history,
    uiText: UI_TEXT,
  });
  // The entries come with the list's reply, a moment after the tab: later on a busy machine.
  const shown = historySettings.enabled ? history.length : 0;
  await waitFor(() => expect(document.querySelectorAll(".history-entry__header")).toHaveLength(shown));
  return view;
}

const maxInput = () => screen.getByRole("textbox") as HTMLInputElement;

// Types one character at a time, as a keyboard would.
function typeInto(input: HTMLInputElement, text: string) {
  fireEvent.change(input, { target: { value: "" } });
  for (const ch of text) fireEvent.change(input, { target: { value: input.value + ch } });
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("maximum entries input", () => {
  it.each([
    { typed: "0", shown: "10", stored: 15, enabled: true, sent: 10 },
    { typed: "", shown: "10", stored: 15, enabled: true, sent: 10 },
    { typed: "5", shown: "5", stored: 15, enabled: true, sent: 5 },
    { typed: "1234", shown: "123", stored: 15, enabled: true, sent: 123 },
    { typed: "999", shown: "999", stored: 15, enabled: false, sent: 999 },
    { typed: "007", shown: "7", stored: 15, enabled: true, sent: 7 },
    { typed: "x1y", shown: "1", stored: 15, enabled: true, sent: 1 },
    { typed: "10", shown: "10", stored: 10, enabled: true, sent: null },
    { typed: "0", shown: "10", stored: 10, enabled: true, sent: null },
  ])("typing $typed (stored $stored) leaves $shown", async ({ typed, shown, stored, enabled, sent }) => {
    const { backend } = await setup([], { enabled, max_entries: stored });
    const input = maxInput();
    expect(input.value).toBe(String(stored));
    typeInto(input, typed);
    fireEvent.blur(input);
    expect(input.value).toBe(shown);
    await settle();
    if (sent === null) {
      expect(backend.callsOf("patch_settings")).toEqual([]);
    } else {
      expect(backend.callsOf("patch_settings")).toEqual([{ patch: { history: { enabled, max_entries: sent } } }]);
      expect(backend.callsOf("get_settings")).toHaveLength(1);
    }
  });

  it("Enter commits the value once", async () => {
    const { backend } = await setup();
    const input = maxInput();
    input.focus();
    typeInto(input, "42");
    fireEvent.keyDown(input, { key: "Enter" });
    await settle();
    expect(backend.callsOf("patch_settings")).toEqual([{ patch: { history: { enabled: true, max_entries: 42 } } }]);
  });
});

describe("history switch", () => {
  it.each([
    { from: true, to: false, note: false },
    { from: false, to: true, note: true },
  ])("switching from $from sends both members and reloads history", async ({ from, to, note }) => {
    const { backend } = await setup([entry({})], { enabled: from, max_entries: 33 });
    fireEvent.click(screen.getByRole("switch"));
    await settle();
    expect(backend.callsOf("patch_settings")).toEqual([{ patch: { history: { enabled: to, max_entries: 33 } } }]);
    expect(backend.callsOf("get_history")).toHaveLength(1);
    expect(backend.callsOf("get_settings")).toHaveLength(1);
    expect(screen.queryByText("label.restored_from_memory") !== null).toBe(note);
  });
});

describe("history entries", () => {
  it.each([
    { duration: 0.25, text: "250 ms" },
    { duration: 0.0004, text: "0 ms" },
    { duration: 0.9996, text: "1000 ms" },
    { duration: 1, text: "1.0 sec" },
    { duration: 3.04, text: "3.0 sec" },
    { duration: 12.36, text: "12.4 sec" },
  ])("a run of $duration s shows $text", async ({ duration, text }) => {
    await setup([entry({ duration, model_id: "conn-7" })]);
    const meta = document.querySelector(".history-entry__meta")?.textContent ?? "";
    expect(meta.split(" · ")).toEqual([new Date(1_700_000_000_500).toLocaleTimeString(), text, "conn-7"]);
  });

  it.each([
    { name: { action_name: "builtin.paste_plain" }, shown: "Paste plain" },
    { name: { action_name: "My own name" }, shown: "My own name" },
    { name: { action_name: undefined, action_id: "stt_paste" }, shown: "stt_paste" },
  ])("names the entry $shown", async ({ name, shown }) => {
    await setup([entry(name)]);
    expect(document.querySelector(".history-entry__name")?.textContent).toBe(shown);
  });

  it("shows the empty note without entries", async () => {
    await setup([]);
    expect(screen.getByText("label.no_history")).toBeTruthy();
  });

  it("copies previews and images, each badge lasting 1.5 s unless a newer one replaces it", async () => {
    const { backend } = await setup([entry({ input_preview: "hello in", output_preview: "hello out", image_base64: "iVBORw0KGgo=" })]);
    vi.useFakeTimers();
    fireEvent.click(screen.getByText("hello in", { exact: false }));
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(backend.callsOf("write_clipboard")).toEqual([{ text: "hello in" }]);
    expect(screen.getAllByText("Copied!")).toHaveLength(1);

    await act(async () => vi.advanceTimersByTimeAsync(1000));
    fireEvent.click(document.querySelector(".history-entry__thumb") as HTMLElement);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(backend.callsOf("write_clipboard_image")).toEqual([{ imageBase64: "iVBORw0KGgo=" }]);

    // The first badge's timer runs out now; the image's badge must stay.
    await act(async () => vi.advanceTimersByTimeAsync(600));
    const badges = screen.getAllByText("Copied!");
    expect(badges).toHaveLength(1);
    expect(badges[0].parentElement?.querySelector(".history-entry__thumb")).not.toBeNull();

    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(screen.queryByText("Copied!")).toBeNull();
  });

  it("saves the recording as a WAV named after the entry's UTC time", async () => {
    const wav = new Uint8Array([82, 73, 70, 70, 1, 2, 250, 255]);
    const base64 = btoa(String.fromCharCode(...wav));
    const stamp = Date.UTC(2025, 0, 2, 3, 4, 5) / 1000;
    await setup([entry({ timestamp: stamp, audio_base64: base64 })]);

    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => {
      blobs.push(b);
      return "blob:recording";
    }) as typeof URL.createObjectURL;
    URL.revokeObjectURL = vi.fn();
    const clicked: { download: string; href: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ download: this.download, href: this.getAttribute("href") ?? "" });
    });

    fireEvent.click(screen.getByRole("button", { name: "label.save" }));

    expect(clicked).toEqual([{ download: "recording-2025-01-02T03-04-05-000Z.wav", href: "blob:recording" }]);
    expect(blobs[0].type).toBe("audio/wav");
    const bytes = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(blobs[0]);
    });
    expect(new Uint8Array(bytes)).toEqual(wav);
    expect(screen.getByText("Saved!")).toBeTruthy();
  });

  it("makes a player only when its play button is pressed", async () => {
    const base64 = btoa("RIFF....WAVE");
    await setup([entry({ audio_base64: base64 }), entry({ timestamp: 1, audio_base64: base64 }), entry({ timestamp: 2 })]);
    // Every player would hold a playback stream in the sound server from the moment it is shown.
    expect(document.querySelectorAll("audio")).toHaveLength(0);
    const play = screen.getAllByRole("button", { name: "▶" });
    expect(play).toHaveLength(2);

    fireEvent.click(play[1]);
    const players = document.querySelectorAll("audio");
    expect(players).toHaveLength(1);
    expect(players[0].getAttribute("src")).toBe(`data:audio/wav;base64,${base64}`);
    expect(players[0].autoplay).toBe(true);
    expect(screen.getAllByRole("button", { name: "▶" })).toHaveLength(1);
  });
});
