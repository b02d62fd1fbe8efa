import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import ErrorBoundary from "../../src/components/ErrorBoundary";
import { useModal } from "../../src/components/Modal";
import ToggleSwitch from "../../src/components/ToggleSwitch";
import { useSettingsUpdater } from "../../src/hooks/useSettingsUpdater";
import { logError } from "../../src/lib/logError";
import { AppProvider, useApp } from "../../src/store/AppContext";
import { FakeBridge, settingsFixture } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("error logging", () => {
  it.each([
    [new Error("boom"), "Failed to show window: boom"],
    ["plain text from the backend", "Failed to show window: plain text from the backend"],
    [42, "Failed to show window: 42"],
  ])("%s", (error, line) => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    logError("Failed to show window", error);
    expect(spy).toHaveBeenCalledWith(line);
  });
});

describe("error boundary", () => {
  it("logs a render fault and replaces everything below it", () => {
    const lines: string[] = [];
    vi.spyOn(console, "error").mockImplementation((m: unknown) => {
      lines.push(String(m));
    });
    function Broken(): never {
      throw new Error("bad render");
    }
    const { container } = render(
      <ErrorBoundary>
        <p>kept?</p>
        <Broken />
      </ErrorBoundary>,
    );
    expect(container.textContent).toBe("Something went wrong. Please restart the application.");
    expect(lines).toContain("React component error: bad render");
  });
});

describe("toggle switch", () => {
  it("reports the new value, also when it only looks disabled", () => {
    const seen: boolean[] = [];
    function Host({ disabled }: { disabled: boolean }) {
      const [on, setOn] = useState(false);
      return (
        <ToggleSwitch
          checked={on}
          disabled={disabled}
          aria-label="switch"
          onChange={(v) => {
            seen.push(v);
            setOn(v);
          }}
        />
      );
    }
    const { container, rerender } = render(<Host disabled={false} />);
    fireEvent.click(screen.getByRole("switch", { name: "switch" }));
    fireEvent.click(screen.getByRole("switch", { name: "switch" }));
    rerender(<Host disabled />);
    const label = container.querySelector("label")!;
    expect(label.className).toBe("toggle-switch toggle-switch--disabled");
    expect(screen.getByRole("switch").getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(screen.getByRole("switch"));
    expect(seen).toEqual([true, false, true]);
  });
});

function withStore(fake: FakeBridge) {
  fake.install();
  return ({ children }: { children: React.ReactNode }) => <AppProvider>{children}</AppProvider>;
}

const catalogue = {
  "app.name": "Korvala",
  "label.ok": "OK",
  "label.cancel": "Cancel",
  "label.delete_confirm": "Confirm Delete",
};

describe("modal dialogs", () => {
  function Host({ onAction }: { onAction: () => void }) {
    const { modal, alert, confirm } = useModal();
    const { state } = useApp();
    if (!state.settings) return null;
    return (
      <div>
        <button onClick={() => alert("Saved badly")}>open alert</button>
        <button onClick={() => confirm("Delete this action?", onAction)}>open confirm</button>
        {modal}
      </div>
    );
  }

  async function mount(onAction: () => void) {
    vi.useFakeTimers();
    const fake = new FakeBridge({ get_ui_text: () => catalogue, get_settings: () => settingsFixture() });
    const Wrapper = withStore(fake);
    render(
      <Wrapper>
        <Host onAction={onAction} />
      </Wrapper>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
  }

  it("alerts with the product name and a single OK; a click beside it does not close it", async () => {
    await mount(() => {});
    fireEvent.click(screen.getByText("open alert"));
    const dialog = screen.getByRole("dialog", { name: "Korvala" });
    expect(dialog.textContent).toBe("KorvalaSaved badlyOK");
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    { key: "Enter", dropped: false },
    { key: "Escape", dropped: false },
    // As a button disabled while its work runs loses the focus before the alert.
    { key: "Enter", dropped: true },
  ])(
    "an alert takes the focus on OK, closes on $key, and gives the focus back (dropped before: $dropped)",
    async ({ key, dropped }) => {
      await mount(() => {});
      const opener = screen.getByText("open alert");
      opener.focus();
      if (dropped) opener.blur();
      fireEvent.click(opener);
      const ok = screen.getByRole("button", { name: "OK" });
      expect(document.activeElement).toBe(ok);
      // The key goes to the page at large, as after a click on the message.
      const outer = vi.fn();
      document.addEventListener("keydown", outer);
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      act(() => {
        document.body.dispatchEvent(event);
      });
      document.removeEventListener("keydown", outer);
      expect(event.defaultPrevented).toBe(true);
      expect(outer).not.toHaveBeenCalled();
      expect(screen.queryByRole("dialog")).toBeNull();
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(document.activeElement).toBe(opener);

      // Closed, the keys are the page's again.
      const later = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      opener.dispatchEvent(later);
      expect(later.defaultPrevented).toBe(false);
    },
  );

  it("a delete confirm is not answered by Enter or Escape", async () => {
    const ran = vi.fn();
    await mount(ran);
    fireEvent.click(screen.getByText("open confirm"));
    for (const key of ["Enter", "Escape"]) fireEvent.keyDown(document.body, { key });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    expect(ran).not.toHaveBeenCalled();
  });

  it("confirms: cancel only closes, OK closes and then runs the action", async () => {
    const ran = vi.fn();
    await mount(ran);
    fireEvent.click(screen.getByText("open confirm"));
    expect(screen.getByRole("dialog", { name: "Confirm Delete" }).textContent).toBe(
      "Confirm DeleteDelete this action?CancelOK",
    );
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ran).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("open confirm"));
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(ran).toHaveBeenCalledTimes(1);
  });

  it("keeps a dialog that the confirmed action opens", async () => {
    function Chain() {
      const { modal, alert, confirm } = useModal();
      const { state } = useApp();
      if (!state.settings) return null;
      return (
        <div>
          <button onClick={() => confirm("Delete?", () => alert("Could not delete"))}>delete</button>
          {modal}
        </div>
      );
    }
    vi.useFakeTimers();
    const fake = new FakeBridge({ get_ui_text: () => catalogue, get_settings: () => settingsFixture() });
    const Wrapper = withStore(fake);
    render(
      <Wrapper>
        <Chain />
      </Wrapper>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByText("delete"));
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.getByRole("dialog", { name: "Korvala" }).textContent).toContain("Could not delete");
  });
});

describe("settings updater", () => {
  it("stores the backend's reply and passes errors to the caller", async () => {
    vi.useFakeTimers();
    const stored = settingsFixture({ routing_defaults: { default_llm_connection_id: "c9" } });
    const fake = new FakeBridge({ get_settings: () => settingsFixture(), patch_settings: () => stored });
    let api!: ReturnType<typeof useSettingsUpdater> & ReturnType<typeof useApp>;
    function Probe() {
      api = { ...useSettingsUpdater(), ...useApp() };
      return null;
    }
    const Wrapper = withStore(fake);
    render(
      <Wrapper>
        <Probe />
      </Wrapper>,
    );
    await act(() => vi.advanceTimersByTimeAsync(0));
    const getsBefore = fake.callsOf("get_settings").length;
    await act(async () => {
      expect(await api.updateSetting({ show_qp_image: false })).toEqual(stored);
    });
    expect(fake.callsOf("patch_settings").map((c) => c.args)).toEqual([{ patch: { show_qp_image: false } }]);
    expect(api.state.settings).toEqual(stored);
    expect(api.state.activeDefaults).toEqual({ llm: "c9" });
    expect(fake.callsOf("get_settings").length).toBe(getsBefore);

    fake.reply("patch_settings", () => {
      throw "Cannot patch protected key: connections";
    });
    await expect(api.updateSetting({ connections: [] })).rejects.toBe("Cannot patch protected key: connections");
  });
});
