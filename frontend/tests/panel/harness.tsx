import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import App from "../../src/App";
import type { AudioRecording, AudioRecordingOptions } from "../../src/audio/useAudioRecording";
import { FakeBridge, settingsFixture } from "../frame/fakeBridge";

// A recording whose state the tests set; every call is recorded.
export interface FakeRecording {
  value: AudioRecording;
  opts: AudioRecordingOptions | null;
  starts: [string, string][];
}

export function newFakeRecording(): FakeRecording {
  const rec: FakeRecording = {
    opts: null,
    starts: [],
    value: {
      state: "idle",
      source: "prompt",
      target: "text",
      error: null,
      start: async (source, target) => {
        rec.starts.push([source, target]);
      },
      pause: () => {},
      resume: () => {},
      stop: async () => {},
    },
  };
  return rec;
}

export interface PanelSetup {
  settings?: Record<string, unknown>;
  actions?: Record<string, unknown>[];
  connections?: Record<string, unknown>[];
  providers?: Record<string, unknown>[];
  preview?: Record<string, unknown>;
  uiText?: Record<string, string>;
}

export function action(id: string, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    kind: "custom",
    mode: "ai_transform",
    display_key: `name.${id}`,
    description_key: `desc.${id}`,
    enabled: true,
    sequence: 0,
    hidden: false,
    hotkey_execution_mode: "paste",
    capability_requirements: [{ capability: "llm", min_sequence: 0 }],
    ...over,
  };
}

export function connection(id: string, over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    connection_id: id,
    display_name: `Conn ${id}`,
    provider_id: "openai",
    capabilities: ["llm"],
    model_id: `model-${id}`,
    default_for: [],
    system_prompt: "",
    auth_method: "api_key",
    has_secret: true,
    ...over,
  };
}

export function makeBridge(setup: PanelSetup): FakeBridge {
  return new FakeBridge({
    get_health: () => ({ status: "ok" }),
    get_actions: () => setup.actions ?? [],
    get_ui_text: () => setup.uiText ?? {},
    get_settings: () => setup.settings ?? settingsFixture(),
    get_connections: () => setup.connections ?? [],
    get_providers: () => setup.providers ?? [],
    get_history: () => [],
    get_clipboard_preview: () => setup.preview ?? { content_type: "empty" },
    execute_action: () => ({ result: "done" }),
    execute_quick_prompt: () => ({ result: "done" }),
    patch_settings: (args) => ({ ...(setup.settings ?? settingsFixture()), ...((args?.patch as object) ?? {}) }),
  });
}

// Mounts the whole page and lets the start-up sequence finish.
export async function mountPanel(fake: FakeBridge) {
  fake.install();
  const view = render(<App />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  return view;
}

export const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
