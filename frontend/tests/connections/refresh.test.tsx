import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderTab, settle, type FakeBackend, type Rec } from "./fakeBackend";
import { CLOUD, MAIN, PROVIDERS, UI_TEXT } from "./fixtures";

const refreshButton = () => screen.getByRole("button", { name: "label.refresh_models" }) as HTMLButtonElement;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const REPLIES: { name: string; reply: (b: FakeBackend) => void; alert: string | null }[] = [
  { name: "a successful refresh", reply: () => {}, alert: null },
  {
    name: "a failed download",
    reply: (b) => (b.refreshReply = () => ({ status: "error", message: "offline", total_models: 0, providers_updated: 0 })),
    alert: "Failed to refresh models: offline",
  },
  {
    name: "a reply without a message",
    reply: (b) => (b.refreshReply = () => ({ status: "error" })),
    alert: "Failed to refresh models: ",
  },
  {
    name: "a failed call",
    reply: (b) => b.failing.set("refresh_model_catalog", "runtime gone"),
    alert: "Failed to refresh models: runtime gone",
  },
];

describe("model catalogue refresh", () => {
  it.each(REPLIES)("on opening the tab is silent after $name", async ({ reply }) => {
    const { startup, alert } = await renderTab({ providers: PROVIDERS, uiText: UI_TEXT, prepare: reply });
    expect(startup.filter((c) => c.command === "refresh_model_catalog")).toHaveLength(1);
    expect(alert).not.toHaveBeenCalled();
  });

  it.each(REPLIES)("by the button reports $name", async ({ reply, alert: message }) => {
    const { backend, alert } = await renderTab({ providers: PROVIDERS, uiText: UI_TEXT });
    reply(backend);
    fireEvent.click(refreshButton());
    await settle();
    expect(backend.callsOf("refresh_model_catalog")).toHaveLength(1);
    if (message) {
      expect(alert).toHaveBeenCalledWith(message);
      expect(backend.callsOf("get_providers")).toHaveLength(0);
    } else {
      expect(alert).not.toHaveBeenCalled();
      expect(backend.callsOf("get_providers")).toHaveLength(1);
    }
  });

  it("is not started twice while one runs", async () => {
    const { backend } = await renderTab({ providers: PROVIDERS, uiText: UI_TEXT });
    fireEvent.click(refreshButton());
    expect(refreshButton().disabled).toBe(true);
    expect(refreshButton().className).toContain("conn-model__refresh--spinning");
    fireEvent.click(refreshButton());
    await settle();
    expect(backend.callsOf("refresh_model_catalog")).toHaveLength(1);
    expect(refreshButton().disabled).toBe(false);
  });

  it("brings new models into the suggestions", async () => {
    const { backend } = await renderTab({ connections: [MAIN], providers: PROVIDERS, uiText: UI_TEXT });
    const card = document.querySelector('.conn-card[data-connection-id="c-main"]') as HTMLElement;
    fireEvent.click(within(card).getByRole("button", { name: "label.edit" }));
    await settle();
    const input = screen.getByLabelText("placeholder.model_id", { selector: "input" });
    fireEvent.change(input, { target: { value: "new" } });
    fireEvent.focus(input);
    await settle();
    expect(screen.queryByRole("option", { name: "new-9" })).toBeNull();
    backend.refreshReply = () => {
      const updated: Rec = structuredClone(CLOUD);
      updated.curated_models.llm.push("new-9");
      updated.model_caps["new-9"] = ["llm", "vision", "audio"];
      backend.providers = backend.providers.map((p) => (p.provider_id === "cloud1" ? updated : p));
      return { status: "ok", message: "Model catalog updated", total_models: 9, providers_updated: 1 };
    };
    fireEvent.click(refreshButton());
    await settle();
    expect(screen.getByRole("group", { name: "label.section_text_image_voice" })).toBeTruthy();
    expect(screen.getByRole("option", { name: "new-9" })).toBeTruthy();
  });
});
