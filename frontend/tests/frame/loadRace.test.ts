import { afterEach, describe, expect, it } from "vitest";
import { backendApi } from "../../src/api/backendApi";
import { loadData } from "../../src/store/loaders";

// A bridge whose get_settings answers only when the test says so.
function installBridge() {
  const pending: Array<(v: unknown) => void> = [];
  let version = 1;
  const calls: string[] = [];
  window.__KORVALA__ = {
    invoke: (command: string) => {
      calls.push(command);
      if (command === "get_settings") {
        const seen = version;
        return new Promise((resolve) => pending.push(() => resolve({ v: seen })));
      }
      if (command === "patch_settings") {
        version++;
        return Promise.resolve({ v: version });
      }
      return Promise.resolve(command === "get_ui_text" ? {} : []);
    },
  } as never;
  return { pending, calls };
}

afterEach(() => {
  delete window.__KORVALA__;
});

describe("list loads racing changes", () => {
  it("drops a load that a change overtook and loads again", async () => {
    const { pending, calls } = installBridge();
    const seen: unknown[] = [];
    const done = loadData((a) => a.type === "SET_DATA" && seen.push(a.payload.settings));
    await backendApi.updateSettings({ x: 1 });
    pending.shift()!(undefined);
    await new Promise((r) => setTimeout(r, 0));
    pending.shift()!(undefined);
    await done;
    expect(seen).toEqual([{ v: 2 }]);
    expect(calls.filter((c) => c === "get_settings")).toHaveLength(2);
  });

  it("keeps only the newest of two overlapping loads", async () => {
    const { pending } = installBridge();
    const seen: unknown[] = [];
    const dispatch = (a: { type: string; payload?: unknown }) =>
      a.type === "SET_DATA" && seen.push((a.payload as { settings: unknown }).settings);
    const first = loadData(dispatch as never);
    const second = loadData(dispatch as never);
    pending[1](undefined);
    await second;
    pending[0](undefined);
    await first;
    expect(seen).toHaveLength(1);
  });
});
