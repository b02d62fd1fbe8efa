// An in-memory backend behind a fake window.__KORVALA__ for the connections tab: it keeps
// connections, secrets and providers, answers the connection commands roughly the way
// the real one does and records every call in order.
import { act, render, waitFor } from "@testing-library/react";
import { expect, vi } from "vitest";
import type { KorvalaBridge } from "../../src/api/bridge";
import ConnectionsTab from "../../src/settings/ConnectionsTab";
import { AppProvider } from "../../src/store/AppContext";

/* eslint-disable @typescript-eslint/no-explicit-any */
export type Rec = Record<string, any>;

export interface Call {
  command: string;
  args: Rec;
}

const clone = <T,>(v: T): T => structuredClone(v);

export class FakeBackend {
  connections: Rec[];
  providers: Rec[];
  uiText: Record<string, string>;
  secrets = new Map<string, string>();
  calls: Call[] = [];
  failing = new Map<string, unknown>();
  refreshReply: () => unknown = () => ({ status: "ok", message: "Model catalog updated", total_models: 1, providers_updated: 1 });
  subscribed: string[] = [];
  pending = 0;

  constructor(data: { connections?: Rec[]; providers?: Rec[]; uiText?: Record<string, string>; secrets?: string[] }) {
    this.connections = clone(data.connections ?? []);
    this.providers = clone(data.providers ?? []);
    this.uiText = clone(data.uiText ?? {});
    for (const id of data.secrets ?? []) this.secrets.set(id, "stored-secret");
  }

  callsOf(command: string): Rec[] {
    return this.calls.filter((c) => c.command === command).map((c) => c.args);
  }

  // Calls that change something, as [command, args]; reads and the catalogue refresh are left out.
  writes(): [string, Rec][] {
    return this.calls
      .filter((c) => !c.command.startsWith("get_") && c.command !== "refresh_model_catalog")
      .map((c) => [c.command, c.args]);
  }

  clearCalls() {
    this.calls = [];
  }

  private hasSecret(c: Rec): boolean {
    return this.secrets.has(c.connection_id) || (!!c.parent_id && this.secrets.has(c.parent_id));
  }

  private indexOf(id: string): number {
    const i = this.connections.findIndex((c) => c.connection_id === id);
    if (i < 0) throw "Connection not found";
    return i;
  }

  private handle(command: string, args: Rec): unknown {
    switch (command) {
      case "get_health":
        return { status: "ok", version: "0.3.0" };
      case "get_actions":
      case "get_history":
        return [];
      case "get_ui_text":
        return clone(this.uiText);
      case "get_settings":
        return { app: {}, routing_defaults: {} };
      case "get_connections":
        return this.connections.map((c) => ({ ...clone(c), has_secret: this.hasSecret(c) }));
      case "get_providers":
        return clone(this.providers);
      case "get_clipboard_preview":
        return { content_type: "empty" };
      case "refresh_model_catalog":
        return this.refreshReply();
      case "create_connection": {
        const c = args.connection as Rec;
        if (this.connections.some((x) => x.connection_id === c.connection_id)) throw "Connection ID already exists";
        this.connections.push(clone(c));
        return clone(c);
      }
      case "update_connection": {
        this.connections[this.indexOf(args.connectionId)] = clone(args.connection);
        return clone(args.connection);
      }
      case "delete_connection": {
        const found = this.connections[this.indexOf(args.connectionId)];
        const gone = new Set([args.connectionId]);
        if (!found.parent_id) for (const c of this.connections) if (c.parent_id === args.connectionId) gone.add(c.connection_id);
        this.connections = this.connections.filter((c) => !gone.has(c.connection_id));
        for (const id of gone) this.secrets.delete(id);
        return { status: "deleted" };
      }
      case "reorder_connections": {
        const byId = new Map(this.connections.map((c) => [c.connection_id, c]));
        const placed = new Set<string>();
        const out: Rec[] = [];
        const place = (c: Rec) => {
          if (placed.has(c.connection_id)) return;
          placed.add(c.connection_id);
          out.push(c);
        };
        for (const id of args.order as string[]) {
          const c = byId.get(id);
          if (!c || placed.has(id) || c.parent_id) continue;
          place(c);
          for (const child of this.connections) if (child.parent_id === id) place(child);
        }
        for (const c of this.connections) place(c);
        this.connections = out;
        return { status: "reordered" };
      }
      case "save_connection_secret": {
        const secret = args.payload?.secret;
        if (!secret) throw "Secret value required";
        this.indexOf(args.connectionId);
        this.secrets.set(args.connectionId, secret);
        return { status: "saved" };
      }
      case "create_child_connection": {
        const parentAt = this.indexOf(args.parentId);
        const parent = this.connections[parentAt];
        const provider = this.providers.find((p) => p.provider_id === parent.provider_id);
        const preset = provider?.child_presets?.find((p: Rec) => p.preset_id === args.request?.preset_id);
        if (!preset) throw "Child preset not found";
        if (this.connections.some((c) => c.parent_id === parent.connection_id && c.model_id === preset.model_id)) {
          throw "A child connection for this capability already exists";
        }
        const child = {
          connection_id: `child-${preset.preset_id}`,
          display_name: `${parent.display_name} — ${preset.label}`,
          provider_id: parent.provider_id,
          capabilities: preset.capabilities,
          model_id: preset.model_id,
          default_for: preset.default_for,
          parent_id: parent.connection_id,
          system_prompt: "child prompt",
          auth_method: parent.auth_method ?? "api_key",
        };
        let at = parentAt + 1;
        while (at < this.connections.length && this.connections[at].parent_id === parent.connection_id) at++;
        this.connections.splice(at, 0, child);
        return clone(child);
      }
      default:
        throw `Unknown command: ${command}`;
    }
  }

  bridge(): KorvalaBridge {
    const noop = async () => {};
    return {
      invoke: (command, args) => {
        this.calls.push({ command, args: clone(args ?? {}) });
        this.pending += 1;
        return new Promise((resolve, reject) =>
          setTimeout(() => {
            this.pending -= 1;
            if (this.failing.has(command)) return reject(this.failing.get(command));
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
      openUrl: async (url) => {
        this.calls.push({ command: "open_url", args: { url } });
      },
    };
  }
}

let current: FakeBackend | null = null;

// Waits until the backend has answered everything and nothing new was asked for a few
// turns of the event loop.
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

export interface SetupOptions {
  connections?: Rec[];
  providers?: Rec[];
  uiText?: Record<string, string>;
  secrets?: string[];
  accept?: boolean;
  // Called on the backend before the tab mounts (to make the opening refresh fail, say).
  prepare?: (backend: FakeBackend) => void;
}

// The tab inside the real store, after start-up and the opening refresh have settled.
export async function renderTab(options: SetupOptions) {
  const backend = new FakeBackend(options);
  options.prepare?.(backend);
  current = backend;
  window.__KORVALA__ = backend.bridge();
  const alert = vi.fn();
  const confirm = vi.fn((_message: string, action: () => void) => {
    if (options.accept !== false) action();
  });
  const view = render(
    <AppProvider>
      <ConnectionsTab alert={alert} confirm={confirm} />
    </AppProvider>,
  );
  await waitFor(() => expect(backend.subscribed).toContain("action-error"));
  await settle();
  const startup = [...backend.calls];
  backend.clearCalls();
  return { backend, alert, confirm, startup, ...view };
}
