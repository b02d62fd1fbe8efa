import type { BridgeEvent, KorvalaBridge } from "../../src/api/bridge";

type Handler = (e: BridgeEvent) => void;
type Reply = (args: Record<string, unknown> | undefined) => unknown;

export interface Call {
  command: string;
  args?: Record<string, unknown>;
}

// A stand-in for the shell's bridge: commands answer from a table (a thrown value
// becomes the rejection text), window operations are recorded as "window.<op>".
export class FakeBridge {
  calls: Call[] = [];
  replies = new Map<string, Reply>();
  handlers = new Map<string, Set<Handler>>();
  listenOrder: string[] = [];
  unlistened: string[] = [];
  // When set, subscriptions wait for it.
  listenGate: Promise<void> | null = null;

  constructor(replies: Record<string, Reply> = {}) {
    for (const [k, v] of Object.entries(replies)) this.replies.set(k, v);
  }

  reply(command: string, fn: Reply): this {
    this.replies.set(command, fn);
    return this;
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((c) => c.command === command);
  }

  commands(): string[] {
    return this.calls.map((c) => c.command);
  }

  fire(event: string, payload: unknown = ""): void {
    for (const h of this.handlers.get(event) ?? []) h({ event, payload });
  }

  listening(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  private async run(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push(args === undefined ? { command } : { command, args });
    const fn = this.replies.get(command);
    if (!fn) return null;
    return fn(args);
  }

  install(): KorvalaBridge {
    const windowOp =
      (op: string) =>
      (...values: unknown[]) =>
        this.run(`window.${op}`, values.length ? { values } : undefined) as Promise<void>;
    const bridge: KorvalaBridge = {
      invoke: (command, args) => this.run(command, args),
      listen: async (event, handler) => {
        if (this.listenGate) await this.listenGate;
        this.listenOrder.push(event);
        if (!this.handlers.has(event)) this.handlers.set(event, new Set());
        this.handlers.get(event)!.add(handler);
        return () => {
          this.unlistened.push(event);
          this.handlers.get(event)?.delete(handler);
        };
      },
      emit: async (event, payload) => {
        this.calls.push({ command: "emit", args: { event, payload } });
      },
      window: {
        label: "main",
        setSize: windowOp("setSize"),
        show: windowOp("show"),
        hide: windowOp("hide"),
        minimize: windowOp("minimize"),
        unminimize: windowOp("unminimize"),
        setFocus: windowOp("setFocus"),
        close: windowOp("close"),
        setDecorations: windowOp("setDecorations"),
        requestUserAttention: windowOp("requestUserAttention"),
        startDragging: windowOp("startDragging"),
      },
      openUrl: async (url) => {
        this.calls.push({ command: "openUrl", args: { url } });
      },
    };
    window.__KORVALA__ = bridge;
    return bridge;
  }
}

export function settingsFixture(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    schema_version: 1,
    app: {
      theme: "system",
      language: "en",
      ui_opacity: 1.0,
      ui_decorations: false,
      ui_color: "#1d2125",
      ui_text_color: "#ffffff",
      ui_box_color: "#2b3137",
      window_mode: "usually_tray",
      close_on_x: false,
    },
    routing_defaults: {},
    audio: { sample_rate: 16000, noise_suppression: false, echo_cancellation: false, auto_gain_control: true },
    quick_prompts: [],
    show_qp_image: true,
    show_qp_text_language: true,
    show_qp_text_general: true,
    stt_languages: [
      { code: "en", name: "English" },
      { code: "de", name: "German" },
      { code: "all", name: "All Languages" },
    ],
    stt_output_language: "",
    connections: [],
    ...overrides,
  };
}
