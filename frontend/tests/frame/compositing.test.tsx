import { act, cleanup, render } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { Modal } from "../../src/components/Modal";
import { watchVisibleBlur } from "../../src/lib/compositing";

type Webkit = { messageHandlers: Record<string, { postMessage(value: unknown): void }> };

function fakeShell(): unknown[] {
  const posted: unknown[] = [];
  (window as unknown as { webkit?: Webkit }).webkit = {
    messageHandlers: { korvalaCompositing: { postMessage: (value) => posted.push(value) } },
  };
  return posted;
}

// Lets the mutation observer run.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

afterEach(() => {
  cleanup();
  delete (window as unknown as { webkit?: Webkit }).webkit;
});

describe("compositing follows the visible blur", () => {
  it("asks for it while a modal is open and gives it back when the modal goes", async () => {
    const posted = fakeShell();
    let setOpen: (open: boolean) => void = () => {};
    function View() {
      const [open, set] = useState(false);
      setOpen = set;
      return (
        <div className="settings-host">
          settings
          {open && <Modal title="Korvala" message="Saved" confirmLabel="OK" onConfirm={() => set(false)} />}
        </div>
      );
    }
    const stop = watchVisibleBlur();
    render(<View />);
    await settle();
    expect(posted).toEqual([]);

    act(() => setOpen(true));
    await settle();
    expect(posted).toEqual([true]);

    // Re-renders while it stays open say nothing new.
    act(() => setOpen(true));
    await settle();
    expect(posted).toEqual([true]);

    act(() => setOpen(false));
    await settle();
    expect(posted).toEqual([true, false]);

    act(() => setOpen(true));
    await settle();
    stop();
    expect(posted).toEqual([true, false, true, false]);
  });

  it("does nothing outside the shell's web view", async () => {
    const stop = watchVisibleBlur();
    render(<Modal title="Korvala" message="Saved" confirmLabel="OK" onConfirm={() => {}} />);
    await settle();
    expect(() => stop()).not.toThrow();
  });
});
