// A fake backend behind window.__KORVALA__ that answers like the real one: patch_settings
// merges one level deep and replies with the whole settings; every call is recorded.
import { act, render, screen, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import type { ReactNode } from "react";
import type { KorvalaBridge } from "../../src/api/bridge";
import { AppProvider, useApp } from "../../src/store/AppContext";

export type Json = Record<string, unknown>;
export interface Call {
  command: string;
  args?: Json;
}

export function baseSettings(): Json {
  return {
    schema_version: 1,
    app: {
      theme: "system",
      language: "en",
      ui_opacity: 0.85,
      ui_decorations: false,
      ui_color: "#1d2125",
      ui_text_color: "#ffffff",
      ui_box_color: "#2b3137",
      window_mode: "usually_tray",
      close_on_x: false,
    },
    actions: {
      main_trigger: { chord: "Cmd+Ctrl+Option+V", double_tap: false, second_v_timeout_ms: 500 },
      auto_paste: true,
      copy_to_clipboard: false,
      clipboard_auto_clear_seconds: 0,
    },
    routing_defaults: {},
    history: { enabled: true, max_entries: 15 },
    privacy: {},
    audio: { sample_rate: 24000, noise_suppression: true, echo_cancellation: false, auto_gain_control: false },
    quick_prompts: [],
    stt_languages: [
      { code: "en", name: "English" },
      { code: "de", name: "German" },
      { code: "all", name: "All Languages" },
    ],
    stt_output_language: "de",
    connections: [],
    curated_stt_languages: [
      { code: "all", name: "All Languages" },
      { code: "en", name: "English" },
      { code: "fr", name: "French" },
      { code: "it", name: "Italian" },
    ],
  };
}

export class FakeBackend {
  calls: Call[] = [];
  settings: Json;
  defaults: Json;
  uiText: Record<string, string> = {};
  // Commands that reject with the given text.
  failing = new Map<string, string>();
  // The shell's answer to list_audio_inputs.
  audioInputs: Json = {
    inputs: [],
    available: { auto_gain_control: true, noise_suppression: true, echo_cancellation: true },
  };
  listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();

  constructor(settings: Json = baseSettings()) {
    this.settings = settings;
    this.defaults = baseSettings();
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  patches(): Json[] {
    return this.calls.filter((c) => c.command === "patch_settings").map((c) => c.args!.patch as Json);
  }

  private reply(command: string, args?: Json): unknown {
    switch (command) {
      case "get_health":
        return { status: "ok" };
      case "get_settings":
        return structuredClone(this.settings);
      case "get_settings_defaults":
        return structuredClone(this.defaults);
      case "patch_settings": {
        const patch = args!.patch as Json;
        const next: Json = structuredClone(this.settings);
        for (const [key, value] of Object.entries(patch)) {
          const base = next[key];
          if (base && typeof base === "object" && !Array.isArray(base) && value && typeof value === "object" && !Array.isArray(value))
            next[key] = { ...(base as Json), ...structuredClone(value as Json) };
          else next[key] = structuredClone(value);
        }
        this.settings = next;
        return structuredClone(next);
      }
      case "get_actions":
      case "get_connections":
      case "get_providers":
      case "get_history":
        return [];
      case "get_ui_text":
        return { ...this.uiText };
      case "list_audio_inputs":
        return structuredClone(this.audioInputs);
      case "get_clipboard_preview":
        return { content_type: "empty", preview: null, char_count: 0 };
      default:
        return { status: "ok" };
    }
  }

  // An event from the shell to the page's listeners.
  raise(event: string, payload: unknown = "") {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }

  install() {
    const bridge: KorvalaBridge = {
      invoke: async (command, args) => {
        this.calls.push({ command, args: args ? structuredClone(args) : undefined });
        const failure = this.failing.get(command);
        if (failure !== undefined) throw failure;
        return this.reply(command, args);
      },
      listen: async (event, handler) => {
        const set = this.listeners.get(event) ?? new Set();
        this.listeners.set(event, set);
        set.add(handler);
        return () => set.delete(handler);
      },
      emit: async () => {},
      window: {
        label: "main",
        setSize: async () => {},
        show: async () => {},
        hide: async () => {},
        minimize: async () => {},
        unminimize: async () => {},
        setFocus: async () => {},
        close: async () => {},
        setDecorations: async () => {},
        requestUserAttention: async () => {},
        startDragging: async () => {},
      },
      openUrl: async () => {},
    };
    window.__KORVALA__ = bridge;
    return this;
  }
}

function WhenLoaded({ children }: { children: ReactNode }) {
  const { state } = useApp();
  return state.settings ? <>{children}</> : <div>loading</div>;
}

// Renders inside the real store once the fake backend's settings are in it.
export async function renderLoaded(ui: ReactNode) {
  const result = render(
    <AppProvider>
      <WhenLoaded>{ui}</WhenLoaded>
    </AppProvider>,
  );
  await waitFor(() => expect(screen.queryByText("loading")).toBeNull());
  // Lets the effects of the first render run (listeners, subscriptions).
  await act(async () => {});
  return result;
}

// Settles the promise chains a click starts (save, store update, reload).
export async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}
