import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderTab, settle, type Rec } from "./fakeBackend";
import { EARS, MAIN, PROVIDERS, SECOND, UI_TEXT } from "./fixtures";

const setup = (connections: Rec[] = [MAIN, EARS, SECOND], accept = true) =>
  renderTab({ connections, providers: PROVIDERS, uiText: UI_TEXT, accept });

const card = (id: string) => {
  const el = document.querySelector(`.conn-card[data-connection-id="${id}"]`);
  if (!el) throw new Error(`no card ${id}`);
  return el as HTMLElement;
};
const inCard = (id: string) => within(card(id));
const cardOrder = () =>
  Array.from(document.querySelectorAll<HTMLElement>(".conn-card")).map((el) => el.dataset.connectionId);
const formHeading = () => document.querySelector(".conn-form__heading")?.textContent;

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("connection cards", () => {
  it("show position, name, provider and model, and children indented under their parent", async () => {
    await setup();
    expect(cardOrder()).toEqual(["c-main", "c-ears", "c-second"]);
    const badges = Array.from(document.querySelectorAll(".conn-card__badge")).map((b) => b.textContent);
    expect(badges).toEqual(["1", "2", "3"]);
    expect(inCard("c-main").getByText("Main")).toBeTruthy();
    expect(inCard("c-main").getByText("cloud1 • big-1")).toBeTruthy();
    // Without a display name the id stands in.
    expect(inCard("c-second").getByText("c-second")).toBeTruthy();
    expect(card("c-ears").classList.contains("conn-card--child")).toBe(true);
    expect(card("c-main").classList.contains("conn-card--child")).toBe(false);
    expect(inCard("c-ears").getByText("Child of Main")).toBeTruthy();
    expect(inCard("c-ears").queryByRole("button", { name: "tooltip.move_up" })).toBeNull();
  });

  it("show the provider alone while there is no model", async () => {
    await setup([{ ...MAIN, model_id: "" }]);
    expect(card("c-main").querySelector(".conn-card__meta")!.textContent).toBe("cloud1");
  });

  it("say so when there are none", async () => {
    await setup([]);
    expect(screen.getByText("label.no_connections")).toBeTruthy();
  });

  it("show a filled star for each capability the connection is the default for", async () => {
    await setup();
    const chips = (id: string) =>
      Array.from(card(id).querySelectorAll<HTMLElement>(".conn-chip")).map((chip) => [
        chip.dataset.capability,
        chip.querySelector("button")!.textContent,
        chip.querySelector("button")!.getAttribute("title"),
      ]);
    expect(chips("c-main")).toEqual([
      ["llm", "★", "Remove as default for Text"],
      ["vision", "★", "Remove as default for Image"],
    ]);
    expect(chips("c-second")).toEqual([["llm", "☆", "Set as default for Text"]]);
  });
});

describe("card stars", () => {
  it.each([
    {
      name: "clearing a default another connection can take",
      id: "c-main",
      star: "Remove as default for Text",
      sent: { ...MAIN, default_for: ["vision"] },
    },
    { name: "clearing the only connection with a capability", id: "c-main", star: "Remove as default for Image", sent: null },
    {
      name: "setting a default",
      id: "c-second",
      star: "Set as default for Text",
      sent: { ...SECOND, default_for: ["llm"] },
    },
  ])("$name", async ({ id, star, sent }) => {
    const { backend } = await setup();
    fireEvent.click(inCard(id).getByRole("button", { name: star }));
    await settle();
    if (sent) {
      expect(backend.writes()).toEqual([["update_connection", { connectionId: id, connection: sent }]]);
      expect(backend.callsOf("get_connections")).toHaveLength(1);
    } else {
      expect(backend.writes()).toEqual([]);
    }
  });

  it("on the connection being edited keep the form's newer record", async () => {
    const { backend } = await setup();
    fireEvent.click(inCard("c-main").getByRole("button", { name: "label.edit" }));
    const name = screen.getByLabelText("placeholder.connection_name");
    fireEvent.change(name, { target: { value: "Renamed" } });
    fireEvent.blur(name);
    // The store still holds the old name when the star is pressed.
    fireEvent.click(inCard("c-main").getByRole("button", { name: "Remove as default for Text" }));
    await settle();
    const sent = backend.callsOf("update_connection").map((a) => a.connection);
    expect(sent[sent.length - 1]).toEqual({ ...MAIN, display_name: "Renamed", default_for: ["vision"] });
  });
});

describe("moving connections", () => {
  it("disables up for the first and down for the last top-level connection", async () => {
    await setup();
    expect((inCard("c-main").getByRole("button", { name: "tooltip.move_up" }) as HTMLButtonElement).disabled).toBe(true);
    expect((inCard("c-main").getByRole("button", { name: "tooltip.move_down" }) as HTMLButtonElement).disabled).toBe(false);
    expect((inCard("c-second").getByRole("button", { name: "tooltip.move_up" }) as HTMLButtonElement).disabled).toBe(false);
    expect((inCard("c-second").getByRole("button", { name: "tooltip.move_down" }) as HTMLButtonElement).disabled).toBe(true);
  });

  // A parent travels with its children, past another parent's children.
  it.each([
    { id: "c-second", button: "tooltip.move_up", order: ["c-second", "c-main"] },
    { id: "c-main", button: "tooltip.move_down", order: ["c-second", "c-main"] },
  ])("$button on $id", async ({ id, button, order }) => {
    const { backend } = await setup();
    fireEvent.click(inCard(id).getByRole("button", { name: button }));
    await settle();
    expect(backend.writes()).toEqual([["reorder_connections", { order }]]);
    expect(cardOrder()).toEqual(["c-second", "c-main", "c-ears"]);
  });
});

describe("deleting", () => {
  it.each([
    { id: "c-main", message: "This will also delete 1 child connection(s). Continue?", left: ["c-second"] },
    { id: "c-second", message: "Delete connection c-second?", left: ["c-main", "c-ears"] },
    { id: "c-ears", message: "Delete connection Main — Transcribe?", left: ["c-main", "c-second"] },
  ])("$id asks '$message'", async ({ id, message, left }) => {
    const { backend, confirm } = await setup();
    fireEvent.click(inCard(id).getByRole("button", { name: "label.delete" }));
    expect(confirm).toHaveBeenCalledWith(message, expect.any(Function));
    await settle();
    expect(backend.writes()).toEqual([["delete_connection", { connectionId: id }]]);
    expect(cardOrder()).toEqual(left);
  });

  it("sends nothing when the question is declined", async () => {
    const { backend } = await setup(undefined, false);
    fireEvent.click(inCard("c-main").getByRole("button", { name: "label.delete" }));
    await settle();
    expect(backend.writes()).toEqual([]);
  });

  it.each([
    { edited: "c-main", deleted: "c-main", reset: true },
    { edited: "c-ears", deleted: "c-main", reset: true },
    { edited: "c-second", deleted: "c-main", reset: false },
  ])("of $deleted while $edited is edited resets the form: $reset", async ({ edited, deleted, reset }) => {
    await setup();
    fireEvent.click(inCard(edited).getByRole("button", { name: "label.edit" }));
    expect(formHeading()).toBe("label.edit label.add_edit_connection");
    fireEvent.click(inCard(deleted).getByRole("button", { name: "label.delete" }));
    await settle();
    expect(formHeading()).toBe(reset ? "label.add_new label.add_edit_connection" : "label.edit label.add_edit_connection");
  });
});
