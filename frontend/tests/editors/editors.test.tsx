import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import HotkeyEditor from "../../src/editors/HotkeyEditor";
import MainChordEditor from "../../src/editors/MainChordEditor";
import MouseTriggerEditor from "../../src/editors/MouseTriggerEditor";
import { FakeBackend, renderLoaded } from "../settings-general/harness";

// The fake catalogue is empty, so every text shows as its key.
const area = () => screen.getByTestId("hotkey-editor-recording");
const badges = () => Array.from(area().querySelectorAll(".hotkey-badge")).map((b) => b.textContent);
const press = (key: string, code: string) => fireEvent.keyDown(area(), { key, code });
const release = (key: string, code: string) => fireEvent.keyUp(area(), { key, code });

beforeEach(() => {
  new FakeBackend().install();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("hotkey editor", () => {
  it("records modifiers in fixed order and keys in press order; releasing changes nothing", async () => {
    const onSave = vi.fn();
    await renderLoaded(<HotkeyEditor value={null} onSave={onSave} onCancel={() => {}} />);
    expect(area().textContent).toBe("label.hotkey_click_to_record");

    press("Shift", "ShiftLeft");
    press("Meta", "MetaLeft");
    release("Shift", "ShiftLeft");
    press("K", "KeyK");
    press("K", "KeyK"); // key repeat
    expect(badges()).toEqual(["Super", "Shift", "K"]);
    expect(screen.getByText("hint.hotkey_test_after_save")).toBeTruthy();

    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("<cmd>+<shift>+k", true);
  });

  it("a key event in the area goes no further and does not type", async () => {
    const outer = vi.fn();
    await renderLoaded(
      <div onKeyDown={outer}>
        <HotkeyEditor value={null} onSave={() => {}} onCancel={() => {}} />
      </div>,
    );
    const event = new KeyboardEvent("keydown", { key: "a", code: "KeyA", bubbles: true, cancelable: true });
    area().dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(outer).not.toHaveBeenCalled();
  });

  it("warns about a system combination but still saves it", async () => {
    const onSave = vi.fn();
    await renderLoaded(<HotkeyEditor value={null} onSave={onSave} onCancel={() => {}} />);
    press("Control", "ControlLeft");
    press("c", "KeyC");
    expect(screen.getByText("warn.hotkey_system_conflict")).toBeTruthy();
    expect(screen.queryByText("hint.hotkey_test_after_save")).toBeNull();
    press("Shift", "ShiftLeft");
    expect(screen.queryByText("warn.hotkey_system_conflict")).toBeNull();
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("<ctrl>+<shift>+c", true);
  });

  it("opens with the stored value's conflict state; reset, record again and remove", async () => {
    const onSave = vi.fn();
    await renderLoaded(<HotkeyEditor value="<ctrl>+v" onSave={onSave} onCancel={() => {}} />);
    expect(badges()).toEqual(["Ctrl", "V"]);
    expect(screen.getByText("warn.hotkey_system_conflict")).toBeTruthy();

    press("Alt", "AltLeft");
    expect(badges()).toEqual(["Alt"]); // a fresh recording replaces the stored value
    fireEvent.click(screen.getByText("label.hotkey_reset", { exact: false }));
    expect(badges()).toEqual(["Ctrl", "V"]);
    expect(screen.getByText("warn.hotkey_system_conflict")).toBeTruthy();
    press("F5", "F5"); // the set was emptied by reset
    expect(badges()).toEqual(["F5"]);

    fireEvent.click(screen.getByText("label.hotkey_re_record", { exact: false }));
    expect(area().textContent).toBe("label.hotkey_click_to_record");
    press("Control", "ControlLeft");
    press("PageUp", "PageUp");
    expect(badges()).toEqual(["Ctrl", "PgUp"]);

    fireEvent.click(screen.getByText("label.hotkey_delete", { exact: false }));
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenLastCalledWith(null, true);
  });

  it("a click beside the dialog saves the draft; Cancel hands back nothing", async () => {
    const onSave = vi.fn();
    const onCancel = vi.fn();
    const { container } = await renderLoaded(<HotkeyEditor value="<alt>+q" onSave={onSave} onCancel={onCancel} />);
    const overlay = container.querySelector(".modal-overlay")!;
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.click(overlay); // a press that began inside the dialog does not count
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    expect(onSave).toHaveBeenCalledWith("<alt>+q", true);
    fireEvent.click(screen.getByText("label.cancel_edit"));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("focuses the recording area shortly after opening", async () => {
    await renderLoaded(<HotkeyEditor value={null} onSave={() => {}} onCancel={() => {}} />);
    expect(document.activeElement).not.toBe(area());
    await waitFor(() => expect(document.activeElement).toBe(area()), { timeout: 1000 });
  });
});

describe("main chord editor", () => {
  it("opens the stored chord, shows it pressed twice and returns chord text with the flag", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MainChordEditor chord="Cmd+Ctrl+Option+V" doubleTap={undefined} onSave={onSave} onCancel={() => {}} />);
    const chordSwitch = screen.getByRole("switch") as HTMLInputElement;
    expect(chordSwitch.checked).toBe(true);
    expect(badges()).toEqual(["Super", "Ctrl", "Alt", "V", "V"]);
    expect(area().querySelector(".hotkey-chord-separator")?.textContent).toBe(",");

    fireEvent.click(chordSwitch);
    expect(badges()).toEqual(["Super", "Ctrl", "Alt", "V"]);
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("Super+Ctrl+Alt+V,V", false);
  });

  it("records a new chord; a comma cannot be its key; no conflict notes in chord mode", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MainChordEditor chord="Ctrl+V,V" doubleTap={false} onSave={onSave} onCancel={() => {}} />);
    expect((screen.getByRole("switch") as HTMLInputElement).checked).toBe(false);
    expect(screen.queryByText("warn.hotkey_system_conflict")).toBeNull();
    press("Control", "ControlLeft");
    press("Alt", "AltLeft");
    press(",", "Comma");
    press("Escape", "Escape");
    expect(screen.queryByText("hint.hotkey_test_after_save")).toBeNull();
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("Ctrl+Alt+ESCAPE,ESCAPE", false);
  });

  it("removing the chord returns none", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MainChordEditor chord="Ctrl+V,V" doubleTap onSave={onSave} onCancel={() => {}} />);
    fireEvent.click(screen.getByText("label.hotkey_delete", { exact: false }));
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith(null, true);
  });
});

describe("mouse trigger editor", () => {
  it("held Ctrl and Shift with the back button give ctrl+shift+x1; releasing drops a modifier", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MouseTriggerEditor value={null} onSave={onSave} onCancel={() => {}} />);
    expect(area().textContent).toBe("label.mouse_click_to_record");
    press("Shift", "ShiftLeft");
    press("Control", "ControlLeft");
    fireEvent.mouseDown(area(), { button: 3 });
    expect(badges()).toEqual(["Ctrl", "Shift", "label.mouse_prefix label.mouse_back"]);
    expect(screen.getByText("hint.mouse_software_conflict")).toBeTruthy();

    release("Control", "ControlLeft");
    fireEvent.mouseDown(area(), { button: 4 });
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("shift+x2");
  });

  it("a left click shows the unsupported note for 1.5 s and keeps the draft", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MouseTriggerEditor value="alt+middle" onSave={onSave} onCancel={() => {}} />);
    vi.useFakeTimers();
    fireEvent.mouseDown(area(), { button: 0 });
    expect(screen.getByText("label.mouse_unsupported_button")).toBeTruthy();
    act(() => {
      vi.advanceTimersByTime(1400);
    });
    expect(screen.getByText("label.mouse_unsupported_button")).toBeTruthy();
    act(() => {
      vi.advanceTimersByTime(200);
    });
    expect(screen.queryByText("label.mouse_unsupported_button")).toBeNull();
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("alt+middle");
  });

  it("a press in the area is stopped before other handlers; presses elsewhere record nothing", async () => {
    const onSave = vi.fn();
    const pageHandler = vi.fn();
    await renderLoaded(
      <div onMouseDown={pageHandler}>
        <MouseTriggerEditor value={null} onSave={onSave} onCancel={() => {}} />
      </div>,
    );
    const event = new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true });
    act(() => {
      area().dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(pageHandler).not.toHaveBeenCalled();

    fireEvent.mouseDown(screen.getByRole("dialog"), { button: 4 });
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenCalledWith("middle");
  });

  it("reset restores the stored trigger; remove empties it", async () => {
    const onSave = vi.fn();
    await renderLoaded(<MouseTriggerEditor value="ctrl+middle" onSave={onSave} onCancel={() => {}} />);
    fireEvent.mouseDown(area(), { button: 4 });
    fireEvent.click(screen.getByText("label.hotkey_reset", { exact: false }));
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenLastCalledWith("ctrl+middle");
    fireEvent.click(screen.getByText("label.hotkey_delete", { exact: false }));
    expect(screen.queryByText("hint.mouse_software_conflict")).toBeNull();
    fireEvent.click(screen.getByText("label.save"));
    expect(onSave).toHaveBeenLastCalledWith(null);
  });
});

describe("the editors' pause of the global triggers", () => {
  it("is renewed while an editor stays open, and the resume waits for a renewal still unanswered", async () => {
    // Each pause or resume the backend receives; one renewal can be held unanswered.
    const sent: boolean[] = [];
    let holdNext = false;
    let answerHeld: (() => void) | null = null;
    const bridge = window.__KORVALA__!;
    const inner = bridge.invoke;
    bridge.invoke = (command, args) => {
      if (command !== "set_triggers_paused") return inner(command, args);
      sent.push(args!.paused as boolean);
      if (!holdNext) return Promise.resolve(null);
      holdNext = false;
      return new Promise((resolve) => {
        answerHeld = () => resolve(null);
      });
    };
    function Host() {
      const [open, setOpen] = useState(false);
      if (!open) return <button onClick={() => setOpen(true)}>open</button>;
      return <HotkeyEditor value={null} onSave={() => {}} onCancel={() => setOpen(false)} />;
    }
    await renderLoaded(<Host />);
    vi.useFakeTimers();
    fireEvent.click(screen.getByText("open"));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent).toEqual([true]);

    // Past the backend's one-minute limit the pause has been renewed three times.
    await act(() => vi.advanceTimersByTimeAsync(70_000));
    expect(sent).toEqual([true, true, true, true]);

    // Closed while the renewal at 80 s is unanswered: no more renewals, and
    // the resume goes only once that renewal is answered.
    holdNext = true;
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(sent).toHaveLength(5);
    fireEvent.click(screen.getByText("label.cancel_edit"));
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(sent).toEqual([true, true, true, true, true]);
    await act(async () => answerHeld!());
    expect(sent).toEqual([true, true, true, true, true, false]);
  });
});
