import { cleanup, fireEvent, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderTab, settle, type FakeBackend, type Rec } from "./fakeBackend";
import { MAIN, PROVIDERS, SECOND, UI_TEXT } from "./fixtures";

const OAUTH: Rec = {
  connection_id: "c-ent",
  display_name: "Enterprise",
  provider_id: "ent",
  capabilities: ["llm"],
  model_id: "ent-4",
  default_for: ["llm"],
  endpoint_url: "http://127.0.0.1:7/",
  system_prompt: "Be brief.",
  auth_method: "oauth2",
  token_url: "http://127.0.0.1:7/token",
  api_version: "2024-08-01-preview",
};

const setup = (connections: Rec[], secrets: string[] = []) =>
  renderTab({ connections, providers: PROVIDERS, uiText: UI_TEXT, secrets });

const form = () => within(document.querySelector(".conn-form") as HTMLElement);
const field = (label: string) => form().getByLabelText(label) as HTMLInputElement;
const edit = async (id: string) => {
  const card = document.querySelector(`.conn-card[data-connection-id="${id}"]`) as HTMLElement;
  fireEvent.click(within(card).getByRole("button", { name: "label.edit" }));
  await settle();
};
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const leave = async (label: string) => {
  fireEvent.blur(field(label));
  await settle();
};
// Every argument sent, apart from the secret calls themselves.
const otherTraffic = (backend: FakeBackend) =>
  JSON.stringify(backend.calls.filter((c) => c.command !== "save_connection_secret"));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("API key", () => {
  it("is saved through the keychain command when left, and nowhere else", async () => {
    const { backend } = await setup([MAIN]);
    await edit("c-main");
    type("placeholder.api_key", "sk-typed-123");
    await settle();
    expect(backend.writes()).toEqual([]);
    await leave("placeholder.api_key");
    expect(backend.writes()).toEqual([
      ["save_connection_secret", { connectionId: "c-main", payload: { secret: "sk-typed-123" } }],
    ]);
    // Later saves of the record do not carry it.
    type("placeholder.connection_name", "Renamed");
    await leave("placeholder.connection_name");
    expect(otherTraffic(backend)).not.toContain("sk-typed-123");
  });

  it.each([
    { name: "left untouched", typed: null },
    { name: "typed and emptied again", typed: "" },
  ])("is not saved when $name", async ({ typed }) => {
    const { backend } = await setup([MAIN]);
    await edit("c-main");
    if (typed !== null) {
      type("placeholder.api_key", "sk-x");
      type("placeholder.api_key", typed);
    }
    await leave("placeholder.api_key");
    expect(backend.writes()).toEqual([]);
  });

  it("is not saved before a provider is chosen", async () => {
    const { backend } = await setup([]);
    type("placeholder.api_key", "sk-early");
    await leave("placeholder.api_key");
    expect(backend.writes()).toEqual([]);
  });

  it.each([
    { name: "a stored key", secrets: ["c-main"], placeholder: "•".repeat(32) },
    { name: "no stored key", secrets: [], placeholder: "placeholder.api_key" },
  ])("with $name the field starts empty", async ({ secrets, placeholder }) => {
    await setup([MAIN], secrets);
    await edit("c-main");
    expect(field("placeholder.api_key").value).toBe("");
    expect(field("placeholder.api_key").placeholder).toBe(placeholder);
    expect(document.body.innerHTML).not.toContain("stored-secret");
  });

  it("a saved key is not shown when the connection is opened again", async () => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-main");
    type("placeholder.api_key", "sk-new-456");
    await leave("placeholder.api_key");
    expect(field("placeholder.api_key").type).toBe("password");
    // Typed text lives only in the field's value, not in the markup.
    expect(field("placeholder.api_key").value).toBe("sk-new-456");
    expect(document.body.innerHTML).not.toContain("sk-new-456");
    await edit("c-second");
    await edit("c-main");
    expect(backend.secrets.get("c-main")).toBe("sk-new-456");
    expect(field("placeholder.api_key").value).toBe("");
    expect(field("placeholder.api_key").placeholder).toBe("•".repeat(32));
    expect(document.body.innerHTML).not.toContain("sk-new-456");
  });

  it("of a connection created here is saved under its new id", async () => {
    const { backend } = await setup([]);
    fireEvent.change(form().getByRole("combobox", { name: "label.select_provider" }), { target: { value: "cloud1" } });
    await settle();
    const id = (backend.callsOf("create_connection")[0].connection as Rec).connection_id;
    type("placeholder.api_key", "sk-fresh");
    await leave("placeholder.api_key");
    expect(backend.callsOf("save_connection_secret")).toEqual([{ connectionId: id, payload: { secret: "sk-fresh" } }]);
  });
});

describe("typed secrets are dropped", () => {
  it.each([
    {
      name: "choosing another provider",
      act: () =>
        fireEvent.change(form().getByRole("combobox", { name: "label.select_provider" }), { target: { value: "voicy" } }),
    },
    { name: "cancelling", act: () => fireEvent.click(form().getByRole("button", { name: "label.cancel_edit" })) },
  ])("by $name", async ({ act }) => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-main");
    type("placeholder.api_key", "sk-dropped");
    act();
    await settle();
    expect(field("placeholder.api_key").value).toBe("");
    await leave("placeholder.api_key");
    expect(backend.callsOf("save_connection_secret")).toEqual([]);
  });
});

describe("OAuth client credentials", () => {
  const LABELS = ["placeholder.client_id", "placeholder.client_secret", "placeholder.app_key"];

  it.each([
    // Fields not typed are left out: the backend keeps their stored values.
    { name: "one typed", typed: ["id-1", null, null], saved: '{"client_id":"id-1"}' },
    { name: "one typed, one typed and emptied", typed: [null, "sec-2", ""], saved: '{"client_secret":"sec-2","app_key":""}' },
    {
      name: "all typed",
      typed: ["id-1", "sec-2", "app-3"],
      saved: '{"client_id":"id-1","client_secret":"sec-2","app_key":"app-3"}',
    },
    { name: "all left empty", typed: ["", "", ""], saved: null },
  ])("$name", async ({ typed, saved }) => {
    const { backend } = await setup([OAUTH], ["c-ent"]);
    await edit("c-ent");
    typed.forEach((value, i) => {
      if (value === null) return;
      // A field only reports a change, so an empty one is typed into first.
      if (value === "") type(LABELS[i], "x");
      type(LABELS[i], value);
    });
    await leave(LABELS[0]);
    expect(backend.callsOf("save_connection_secret")).toEqual(
      saved ? [{ connectionId: "c-ent", payload: { secret: saved } }] : [],
    );
    // Empty fields keep what is stored.
    expect(backend.secrets.get("c-ent")).toBe(saved ?? "stored-secret");
    expect(otherTraffic(backend)).not.toContain("sec-2");
  });

  it("fields hint at stored credentials without showing them", async () => {
    await setup([OAUTH], ["c-ent"]);
    await edit("c-ent");
    expect(LABELS.map((l) => [field(l).type, field(l).value, field(l).placeholder])).toEqual([
      ["password", "", "•••••••• placeholder.client_id"],
      ["password", "", "•••••••• placeholder.client_secret"],
      ["password", "", "•••••••• placeholder.app_key"],
    ]);
    expect(form().queryByLabelText("placeholder.api_key")).toBeNull();
    expect(field("placeholder.token_url").value).toBe("http://127.0.0.1:7/token");
  });
});

describe("authentication method", () => {
  it.each([
    { from: { ...OAUTH, auth_method: "api_key" }, to: "oauth2" },
    { from: OAUTH, to: "api_key" },
  ])("switching to $to drops the token URL and the typed secrets", async ({ from, to }) => {
    const { backend } = await setup([from]);
    await edit("c-ent");
    const typedField = from.auth_method === "oauth2" ? "placeholder.client_secret" : "placeholder.api_key";
    type(typedField, "half-typed");
    fireEvent.change(form().getByLabelText("label.auth_method"), { target: { value: to } });
    await settle();
    const { token_url: _gone, ...rest } = from as Rec;
    expect(backend.writes()).toEqual([
      ["update_connection", { connectionId: "c-ent", connection: { ...rest, auth_method: to } }],
    ]);
    // Leaving a secret field now has nothing to save.
    const secretField = to === "oauth2" ? "placeholder.client_id" : "placeholder.api_key";
    expect(field(secretField).value).toBe("");
    await leave(secretField);
    expect(backend.callsOf("save_connection_secret")).toEqual([]);
  });
});
