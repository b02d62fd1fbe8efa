import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useClickOutside } from "../../src/hooks/useClickOutside";
import { useEditSnapshot } from "../../src/hooks/useEditSnapshot";
import { useReorder } from "../../src/hooks/useReorder";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("reorder hook", () => {
  const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
  it.each([
    { key: "b", delta: -1, order: ["b", "a", "c"] },
    { key: "b", delta: 1, order: ["a", "c", "b"] },
    { key: "a", delta: -1, order: null },
    { key: "c", delta: 1, order: null },
    { key: "zz", delta: 1, order: null },
  ])("moves $key by $delta", async ({ key, delta, order }) => {
    const steps: string[] = [];
    const reorder = vi.fn(async (o: string[]) => {
      steps.push(`reorder:${o.join(",")}`);
    });
    const reload = vi.fn(async () => {
      steps.push("reload");
    });
    const { result } = renderHook(() => useReorder(list, "id", reorder, reload));
    await act(() => result.current.handleMove(key, delta));
    expect(steps).toEqual(order ? [`reorder:${order.join(",")}`, "reload"] : []);
    expect(list.map((x) => x.id)).toEqual(["a", "b", "c"]);
  });

  it("sends numeric keys as texts", async () => {
    const reorder = vi.fn(async () => {});
    const { result } = renderHook(() => useReorder([{ n: 1 }, { n: 2 }], "n", reorder, async () => {}));
    await act(() => result.current.handleMove(2, -1));
    expect(reorder).toHaveBeenCalledWith(["2", "1"]);
  });
});

describe("edit snapshot hook", () => {
  it("keeps a deep copy that later edits do not reach", () => {
    const { result } = renderHook(() => useEditSnapshot<{ name: string; tags: string[] }>());
    const record = { name: "a", tags: ["x"] };
    result.current.takeSnapshot(record);
    record.name = "b";
    record.tags.push("y");
    expect(result.current.getSnapshot()).toEqual({ name: "a", tags: ["x"] });
    result.current.clearSnapshot();
    expect(result.current.getSnapshot()).toBeNull();
  });
});

describe("click-outside hook", () => {
  function Box({ onOutside, enabled }: { onOutside: () => void; enabled: boolean }) {
    const a = useRef<HTMLDivElement>(null);
    const b = useRef<HTMLDivElement>(null);
    useClickOutside([a, b], onOutside, enabled);
    return (
      <div>
        <div ref={a} data-testid="a">
          <span data-testid="inner">x</span>
        </div>
        <div ref={b} data-testid="b" />
        <div data-testid="elsewhere" />
      </div>
    );
  }

  it("fires only for presses outside every element, and only while enabled", () => {
    const onOutside = vi.fn();
    const { rerender } = render(<Box onOutside={onOutside} enabled />);
    fireEvent.mouseDown(screen.getByTestId("inner"));
    fireEvent.mouseDown(screen.getByTestId("b"));
    expect(onOutside).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("elsewhere"));
    expect(onOutside).toHaveBeenCalledTimes(1);
    rerender(<Box onOutside={onOutside} enabled={false} />);
    fireEvent.mouseDown(screen.getByTestId("elsewhere"));
    expect(onOutside).toHaveBeenCalledTimes(1);
  });
});
