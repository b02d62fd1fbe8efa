import { describe, expect, it } from "vitest";
import { appReducer, initialState } from "../../src/store/AppContext";
import type { AppAction, AppState, Settings } from "../../src/store/types";

const settingsWith = (routing: Record<string, string>): Settings => ({ routing_defaults: routing });

describe("application store reducer", () => {
  const base: AppState = {
    ...initialState,
    activeDefaults: { llm: "old-llm" },
    settings: settingsWith({ default_llm_connection_id: "old-llm" }),
  };

  const cases: { name: string; action: AppAction; expect: Partial<AppState> }[] = [
    { name: "status", action: { type: "SET_STATUS", payload: "offline" }, expect: { status: "offline" } },
    {
      name: "whole data load derives the active defaults",
      action: {
        type: "SET_DATA",
        payload: {
          actions: [{ id: "a" } as never],
          uiText: { "label.ok": "OK" },
          settings: settingsWith({ default_stt_connection_id: "s1", default_vision_connection_id: "v1" }),
          connections: [{ connection_id: "s1" } as never],
          providers: [{ provider_id: "mock" } as never],
        },
      },
      expect: {
        actions: [{ id: "a" } as never],
        uiText: { "label.ok": "OK" },
        connections: [{ connection_id: "s1" } as never],
        providers: [{ provider_id: "mock" } as never],
        settings: settingsWith({ default_stt_connection_id: "s1", default_vision_connection_id: "v1" }),
        activeDefaults: { stt: "s1", vision: "v1" },
      },
    },
    {
      name: "settings update recomputes the defaults",
      action: { type: "UPDATE_SETTINGS", payload: settingsWith({ default_llm_connection_id: "new-llm" }) },
      expect: { activeDefaults: { llm: "new-llm" }, settings: settingsWith({ default_llm_connection_id: "new-llm" }) },
    },
    {
      name: "settings without routing defaults clear them",
      action: { type: "UPDATE_SETTINGS", payload: {} },
      expect: { activeDefaults: {}, settings: {} },
    },
    { name: "history", action: { type: "SET_HISTORY", payload: [{ id: 1 }] }, expect: { history: [{ id: 1 }] } },
    {
      name: "connections only",
      action: { type: "UPDATE_CONNECTIONS", payload: [{ connection_id: "c" } as never] },
      expect: { connections: [{ connection_id: "c" } as never], activeDefaults: { llm: "old-llm" } },
    },
    {
      name: "clipboard preview",
      action: { type: "SET_CLIPBOARD_PREVIEW", payload: { content_type: "text", preview: "hi", char_count: 2 } },
      expect: { clipboardPreview: { content_type: "text", preview: "hi", char_count: 2 } },
    },
  ];

  it.each(cases)("$name", ({ action, expect: changed }) => {
    const next = appReducer(base, action);
    expect(next).toEqual({ ...base, ...changed });
    expect(base.status).toBe("initializing"); // the old state is left alone
  });

  it("returns the same state for an unknown action", () => {
    const next = appReducer(base, { type: "NOPE" } as unknown as AppAction);
    expect(next).toBe(base);
  });

  it("starts empty and initializing", () => {
    expect(initialState).toEqual({
      status: "initializing",
      actions: [],
      connections: [],
      providers: [],
      settings: null,
      uiText: {},
      history: [],
      activeDefaults: {},
      clipboardPreview: null,
    });
  });
});
