import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { findDevice, inputsOf, useAudioDevices } from "../../src/hooks/useAudioDevices";

type Handler = (e: { event: string; payload: unknown }) => void;

// The shell's side: list_audio_inputs answers with `reply` (or the deferred answers a test settles).
class FakeShell {
  reply: unknown = { inputs: [], available: {} };
  failure: string | null = null;
  held: ((value: unknown) => void)[] | null = null;
  lists = 0;
  handlers = new Map<string, Set<Handler>>();

  install() {
    vi.stubGlobal("__KORVALA__", {
      invoke: (command: string) => {
        if (command !== "list_audio_inputs") return Promise.reject(`unexpected ${command}`);
        this.lists++;
        if (this.failure !== null) return Promise.reject(this.failure);
        if (this.held) return new Promise((resolve) => this.held!.push(resolve));
        return Promise.resolve(structuredClone(this.reply));
      },
      listen: (event: string, handler: Handler) => {
        const set = this.handlers.get(event) ?? new Set<Handler>();
        this.handlers.set(event, set);
        set.add(handler);
        return Promise.resolve(() => set.delete(handler));
      },
    });
    return this;
  }

  raise(event: string) {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload: "" });
  }
  listeners(event: string) {
    return this.handlers.get(event)?.size ?? 0;
  }
}

let shell: FakeShell;
let logged: string[];

beforeEach(() => {
  shell = new FakeShell().install();
  logged = [];
  vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => {
    logged.push(args.map(String).join(" "));
  });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const allAvailable = { auto_gain_control: true, noise_suppression: true, echo_cancellation: true };

describe("the shell's input list", () => {
  it("turns the reply into devices, naming unlabelled inputs by position, and keeps only reported switches", () => {
    const cases = [
      {
        name: "two inputs",
        reply: {
          inputs: [
            { id: "alsa_input.pci-0000_00_1f.3.analog-stereo", label: "Built-in Audio Analog Stereo" },
            { id: "alsa_input.usb-headset", label: "" },
          ],
          available: { auto_gain_control: true, noise_suppression: false, echo_cancellation: true },
        },
        expected: {
          devices: [
            { deviceId: "alsa_input.pci-0000_00_1f.3.analog-stereo", label: "Built-in Audio Analog Stereo" },
            { deviceId: "alsa_input.usb-headset", label: "Microphone 2" },
          ],
          available: { auto_gain_control: true, noise_suppression: false, echo_cancellation: true },
        },
      },
      { name: "no inputs, nothing known", reply: { inputs: [] }, expected: { devices: [], available: {} } },
      { name: "an empty reply", reply: null, expected: { devices: [], available: {} } },
      {
        name: "entries without an id and odd switch values are left out",
        reply: { inputs: [{ id: "", label: "x" }, { label: "y" }, { id: "src", label: "Source" }], available: { noise_suppression: "no" } },
        expected: { devices: [{ deviceId: "src", label: "Source" }], available: {} },
      },
    ];
    for (const c of cases) expect(inputsOf(c.reply as never), c.name).toEqual(c.expected);
  });

  it("finds the preferred device only while it is listed", () => {
    const devices = [{ deviceId: "a", label: "A" }, { deviceId: "b", label: "B" }];
    const cases: [string | null | undefined, string | undefined][] = [
      ["b", "b"],
      ["gone", undefined],
      ["", undefined],
      [null, undefined],
      [undefined, undefined],
    ];
    for (const [id, expected] of cases) expect(findDevice(devices, id)?.deviceId, String(id)).toBe(expected);
  });
});

describe("audio device hook", () => {
  it("lists the inputs at mount and again whenever the shell reports a change, until unmounted", async () => {
    shell.reply = { inputs: [{ id: "builtin", label: "Built-in" }], available: allAvailable };
    const { result, unmount } = renderHook(() => useAudioDevices());
    await act(async () => {});
    expect(result.current.devices).toEqual([{ deviceId: "builtin", label: "Built-in" }]);
    expect(result.current.available).toEqual(allAvailable);

    shell.reply = { inputs: [{ id: "builtin", label: "Built-in" }, { id: "usb", label: "USB Mic" }], available: allAvailable };
    await act(async () => shell.raise("audio-inputs-changed"));
    expect(result.current.devices.map((d) => d.deviceId)).toEqual(["builtin", "usb"]);

    unmount();
    expect(shell.listeners("audio-inputs-changed")).toBe(0);
    expect(shell.lists).toBe(2);
  });

  it("keeps the newest list when an older answer arrives last", async () => {
    shell.held = [];
    const { result } = renderHook(() => useAudioDevices());
    await act(async () => {});
    await act(async () => shell.raise("audio-inputs-changed"));
    const [first, second] = shell.held;
    await act(async () => second({ inputs: [{ id: "new", label: "New" }], available: allAvailable }));
    await act(async () => first({ inputs: [{ id: "old", label: "Old" }], available: allAvailable }));
    expect(result.current.devices.map((d) => d.deviceId)).toEqual(["new"]);
  });

  it("gives an empty list and no switch verdict when listing fails", async () => {
    shell.failure = "no sound server";
    const { result } = renderHook(() => useAudioDevices());
    await act(() => result.current.refreshDevices());
    expect(result.current.devices).toEqual([]);
    expect(result.current.available).toEqual({});
    expect(logged[0]).toBe("Failed to list audio devices: no sound server");
  });
});
