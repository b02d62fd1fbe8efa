import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import SettingsView, { type SettingsTab } from "../../src/settings/SettingsView";
import { FakeBackend, renderLoaded } from "./harness";

let backend: FakeBackend;
beforeEach(() => {
  backend = new FakeBackend().install();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function props(initialTab: SettingsTab = "general") {
  return { initialTab, onBack: vi.fn(), onTabChange: vi.fn(), onHeightChange: vi.fn() };
}

describe("settings view", () => {
  it("opens at the given tab, switches tabs and reports each switch", async () => {
    const p = props("history");
    await renderLoaded(<SettingsView {...p} />);
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => t.textContent)).toEqual([
      "label.general",
      "label.actions",
      "label.quick_prompts",
      "label.connections",
      "label.history",
    ]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("label.history");
    expect(screen.queryByText("label.restore_defaults")).toBeNull();

    fireEvent.click(screen.getByRole("tab", { name: "label.general" }));
    expect(p.onTabChange).toHaveBeenCalledWith("general");
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("label.general");
    expect(screen.getByText("label.restore_defaults")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "label.back" }));
    expect(p.onBack).toHaveBeenCalledTimes(1);
  });

  it("reports the height that fits the open tab without scrolling", async () => {
    const sizes = { root: 580, visible: 380, full: 900 };
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("settings-view") ? sizes.root : 0;
    });
    vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("settings-content") ? sizes.visible : 0;
    });
    vi.spyOn(HTMLElement.prototype, "scrollHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("settings-content") ? sizes.full : 0;
    });
    const p = props();
    await renderLoaded(<SettingsView {...p} />);
    expect(p.onHeightChange).toHaveBeenLastCalledWith(580 - 380 + 900 + 20);

    sizes.full = 150;
    fireEvent.click(screen.getByRole("tab", { name: "label.history" }));
    expect(p.onHeightChange).toHaveBeenLastCalledWith(580 - 380 + 150 + 20);
  });

  it("shows the footer and the tabs' alerts in its own dialog", async () => {
    backend.uiText = {
      "app.name": "Korvala",
      "app.version": "0.3.0",
      "app.author": "The Korvala Team",
      "app.copyright": "© 2026 The Korvala Team",
      "label.ok": "OK",
      "error.language_exists": 'Language code "{code}" already exists.',
    };
    await renderLoaded(<SettingsView {...props()} />);
    expect(screen.getByText("Korvala v0.3.0 — The Korvala Team")).toBeTruthy();
    expect(screen.getByText("© 2026 The Korvala Team")).toBeTruthy();

    fireEvent.click(screen.getByText("label.add_language", { exact: false }));
    fireEvent.change(screen.getByPlaceholderText("placeholder.language_code"), { target: { value: "en" } });
    fireEvent.change(screen.getByPlaceholderText("placeholder.language_name"), { target: { value: "English" } });
    fireEvent.click(screen.getByRole("button", { name: "label.save" }));
    const dialog = screen.getByRole("dialog", { name: "Korvala" });
    expect(dialog.textContent).toContain('Language code "en" already exists.');
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
