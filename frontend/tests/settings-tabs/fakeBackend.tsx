// An in-memory backend behind a fake window.__KORVALA__, answering the commands the
// settings tabs use the way the real one does, and recording every call in order.
import { act, render, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import type { ReactElement } from "react";
import { AppProvider } from "../../src/store/AppContext";
import type { KorvalaBridge } from "../../src/api/bridge";

type Rec = Record<string, any>;

export interface Call {
  command: string;
  args: Rec;
}

export interface BackendData {
  settings: Rec;
  actions: Rec[];
  connections: Rec[];
  history: Rec[];
  uiText: Record<string, string>;
}

const clone = <T,>(v: T): T => structuredClone(v);

export class FakeBackend {
  data: BackendData;
  calls: Call[] = [];
  failing = new Map<string, string>();
  subscribed: string[] = [];
  pending = 0;

  constructor(data: Partial<BackendData>) {
    this.data = clone({
      settings: data.settings ?? {},
      actions: data.actions ?? [],
      connections: data.connections ?? [],
      history: data.history ?? [],
      uiText: data.uiText ?? {},
    });
  }

  // Every call of one command, in order.
  callsOf(command: string): Rec[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  // Calls that change stored data, as [command, args]: reads and the trigger
  // editors' pause of the global triggers are left out.
  writes(): [string, Rec][] {
    return this.calls
      .filter((c) => !c.command.startsWith("get_") && c.command !== "set_triggers_paused")
      .map((c) => [c.command, c.args]);
  }

  clearCalls() {
    this.calls = [];
  }

  private handle(command: string, args: Rec): unknown {
    const d = this.data;
    switch (command) {
      case "get_health":
        return { status: "ok" };
      case "get_actions":
        return clone(d.actions);
      case "get_ui_text":
        return clone(d.uiText);
      case "get_settings":
        return clone(d.settings);
      case "get_connections":
        return clone(d.connections);
      case "get_providers":
        return [];
      case "get_history":
        return d.settings.history?.enabled === false ? [] : clone(d.history);
      case "get_clipboard_preview":
        return { content_type: "empty", preview: null, char_count: 0 };
      case "patch_settings": {
        // One level deep: members of a section replace the section's members.
        for (const [key, value] of Object.entries(args.patch as Rec)) {
          const base = d.settings[key];
          const bothObjects =
            base && typeof base === "object" && !Array.isArray(base) && value && typeof value === "object" && !Array.isArray(value);
          d.settings[key] = bothObjects ? { ...base, ...clone(value) } : clone(value);
        }
        return clone(d.settings);
      }
      case "update_action": {
        if (args.actionId !== args.action.id) throw "ID mismatch";
        d.actions = d.actions.map((a) => (a.id === args.actionId ? clone(args.action) : a));
        return clone(args.action);
      }
      case "create_action":
        d.actions.push(clone(args.action));
        return clone(args.action);
      case "delete_action":
        d.actions = d.actions.filter((a) => a.id !== args.actionId);
        return { status: "deleted" };
      case "reorder_actions": {
        const order = args.order as string[];
        d.actions = [
          ...order.map((id) => d.actions.find((a) => a.id === id)).filter((a): a is Rec => !!a),
          ...d.actions.filter((a) => !order.includes(a.id)),
        ];
        return { status: "reordered" };
      }
      case "restore_default_actions":
        return { status: "restored 0 actions" };
      case "restore_default_quick_prompts":
        return { status: "restored 0 quick prompts" };
      case "write_clipboard":
      case "write_clipboard_image":
        return {};
      case "set_triggers_paused":
        return null;
      default:
        throw `Unknown command: ${command}`;
    }
  }

  // Replies after a macrotask, like a real round trip, so a second click can come first.
  bridge(): KorvalaBridge {
    const noop = async () => {};
    return {
      invoke: (command, args) => {
        this.calls.push({ command, args: clone(args ?? {}) });
        this.pending += 1;
        return new Promise((resolve, reject) =>
          setTimeout(() => {
            this.pending -= 1;
            const failure = this.failing.get(command);
            if (failure !== undefined) return reject(failure);
            try {
              resolve(this.handle(command, (args ?? {}) as Rec));
            } catch (e) {
              reject(e);
            }
          }, 0),
        );
      },
      listen: async (event) => {
        this.subscribed.push(event);
        return () => {};
      },
      emit: noop,
      window: {
        label: "main",
        setSize: noop,
        show: noop,
        hide: noop,
        minimize: noop,
        unminimize: noop,
        setFocus: noop,
        close: noop,
        setDecorations: noop,
        requestUserAttention: noop,
        startDragging: noop,
      },
      openUrl: noop,
    };
  }
}

// Renders inside the real store and waits until the start-up sequence has finished.
export async function renderWithBackend(ui: ReactElement, data: Partial<BackendData>) {
  const backend = new FakeBackend(data);
  current = backend;
  window.__KORVALA__ = backend.bridge();
  const view = render(<AppProvider>{ui}</AppProvider>);
  await waitFor(() => expect(backend.subscribed).toContain("action-error"));
  backend.clearCalls();
  return { backend, ...view };
}

let current: FakeBackend | null = null;

// Waits until the backend has answered everything and nothing new was asked for a few
// turns of the event loop (follow-up calls are issued once earlier replies arrive).
export async function settle() {
  let quiet = 0;
  for (let turn = 0; turn < 500 && quiet < 5; turn++) {
    const before = current?.calls.length ?? 0;
    await act(async () => {
      await new Promise((r) => setTimeout(r, 1));
    });
    const idle = (current?.pending ?? 0) === 0 && (current?.calls.length ?? 0) === before;
    quiet = idle ? quiet + 1 : 0;
  }
}
