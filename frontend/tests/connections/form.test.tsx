import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderTab, settle, type FakeBackend, type Rec } from "./fakeBackend";
import { EARS, LOCAL, MAIN, PROVIDERS, SECOND, UI_TEXT } from "./fixtures";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const setup = (connections: Rec[] = [MAIN, EARS, SECOND], providers: Rec[] = PROVIDERS) =>
  renderTab({ connections, providers, uiText: UI_TEXT });

const form = () => within(document.querySelector(".conn-form") as HTMLElement);
const heading = () => document.querySelector(".conn-form__heading")?.textContent;
const providerSelect = () => form().getByRole("combobox", { name: "label.select_provider" }) as HTMLSelectElement;
const modelInput = () => form().getByLabelText("placeholder.model_id", { selector: "input" }) as HTMLInputElement;
const nameInput = () => form().getByLabelText("placeholder.connection_name") as HTMLInputElement;
const promptArea = () => form().getByLabelText("label.system_prompt", { selector: "textarea" }) as HTMLTextAreaElement;
const capability = (label: string) => within(form().getByRole("group", { name: label }));

const choose = async (providerId: string) => {
  fireEvent.change(providerSelect(), { target: { value: providerId } });
  await settle();
};
const edit = async (id: string) => {
  const card = document.querySelector(`.conn-card[data-connection-id="${id}"]`) as HTMLElement;
  fireEvent.click(within(card).getByRole("button", { name: "label.edit" }));
  await settle();
};
const updates = (backend: FakeBackend) => backend.callsOf("update_connection").map((a) => a.connection as Rec);
const last = <T,>(list: T[]): T | undefined => list[list.length - 1];
const lastUpdate = (backend: FakeBackend) => last(updates(backend));

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("provider choice", () => {
  it("lists visible providers in the backend's order with one separator before the local ones", async () => {
    await setup();
    const options = Array.from(providerSelect().options).map((o) => [o.textContent, o.disabled]);
    expect(options).toEqual([
      ["label.select_provider", false],
      ["My Cloud", false],
      ["Voicy  Cloud", false],
      ["Enterprise", false],
      ["label.local_providers", true],
      ["Local One", false],
      ["Local Two", false],
    ]);
  });

  it.each([
    {
      provider: "cloud1",
      sent: {
        display_name: "My-Cloud-llm-vision",
        capabilities: ["llm", "vision"],
        model_id: "big-1",
      },
    },
    {
      provider: "voicy",
      sent: {
        display_name: "Voicy-Cloud-llm-stt",
        capabilities: ["llm", "stt"],
        model_id: "talk-2",
        system_prompt_transcribe: "TRANSCRIBE PROMPT",
        audio_mode: "transcribe",
      },
    },
    { provider: "ent", sent: { display_name: "Enterprise-llm", capabilities: ["llm"], model_id: "" } },
    {
      provider: "local1",
      sent: {
        display_name: "Local-One-llm",
        capabilities: ["llm"],
        model_id: "",
        endpoint_url: "http://127.0.0.1:11434/v1",
      },
    },
  ])("$provider creates the connection at once", async ({ provider, sent }) => {
    const { backend } = await setup([]);
    await choose(provider);
    const writes = backend.writes();
    expect(writes).toHaveLength(1);
    expect(writes[0][0]).toBe("create_connection");
    const created = writes[0][1].connection as Rec;
    expect(created.connection_id).toMatch(UUID);
    expect(created).toEqual({
      connection_id: created.connection_id,
      provider_id: provider,
      default_for: [],
      auth_method: "api_key",
      system_prompt: "DEFAULT PROMPT",
      ...sent,
    });
    expect(heading()).toBe("label.edit label.add_edit_connection");
    expect(document.querySelector(`.conn-card[data-connection-id="${created.connection_id}"]`)).not.toBeNull();
  });

  it("resets the form and alerts when creating fails", async () => {
    const { backend, alert } = await renderTab({
      providers: PROVIDERS,
      uiText: UI_TEXT,
      prepare: (b) => b.failing.set("create_connection", "disk full"),
    });
    await choose("cloud1");
    expect(backend.callsOf("create_connection")).toHaveLength(1);
    expect(alert).toHaveBeenCalledWith("Failed to save connection.");
    expect(heading()).toBe("label.add_new label.add_edit_connection");
    expect(providerSelect().value).toBe("");
  });

  it.each([
    {
      edited: MAIN,
      provider: "voicy",
      sent: {
        ...MAIN,
        provider_id: "voicy",
        model_id: "talk-2",
        display_name: "Voicy-Cloud-llm-stt",
        capabilities: ["llm", "stt"],
        default_for: [],
        system_prompt_transcribe: "TRANSCRIBE PROMPT",
        audio_mode: "transcribe",
      },
    },
    {
      edited: { ...SECOND, token_url: "http://127.0.0.1:9/token", api_version: "v1" } as Rec,
      provider: "cloud1",
      sent: {
        connection_id: "c-second",
        display_name: "My-Cloud-llm-vision",
        provider_id: "cloud1",
        capabilities: ["llm", "vision"],
        model_id: "big-1",
        default_for: [],
        system_prompt: "Local prompt",
        auth_method: "api_key",
      },
    },
  ])("while editing turns the record over to $provider", async ({ edited, provider, sent }) => {
    const { backend } = await setup([edited, { ...EARS, parent_id: "zz" }]);
    await edit(edited.connection_id);
    await choose(provider);
    expect(backend.writes()).toEqual([["update_connection", { connectionId: edited.connection_id, connection: sent }]]);
    // The recommended model the save filled in shows in the field.
    expect(modelInput().value).toBe(sent.model_id);
  });
});

// One provider per case, without a recommended model, so only the typed model decides.
const providerNamed = (display_name: string, words: string[] | null): Rec => ({
  provider_id: "p",
  display_name,
  capabilities: ["llm"],
  requires_auth: true,
  requires_endpoint: false,
  provider_class: "cloud",
  hidden: false,
  curated_models: { llm: ["m"] },
  model_caps: words ? { m: words } : {},
  supported_auth_methods: ["api_key"],
  child_presets: [],
});

describe("model choice", () => {
  it.each([
    { display: "My Cloud", words: ["llm", "vision"], name: "My-Cloud-llm-vision" },
    { display: "A  B\tC", words: ["vision", "llm"], name: "A-B-C-llm-vision" },
    { display: "All", words: ["vision", "stt", "llm"], name: "All-llm-stt-vision" },
    { display: "Ears", words: ["audio"], name: "Ears-stt" },
    { display: "Solo", words: ["embedding"], name: "Solo" },
    { display: "Unknown", words: null, name: "Unknown-llm" },
  ])("automatic name for '$display' with $words is $name", async ({ display, words, name }) => {
    const { backend } = await setup([], [providerNamed(display, words)]);
    await choose("p");
    fireEvent.change(modelInput(), { target: { value: "m" } });
    await settle();
    expect(lastUpdate(backend)?.display_name).toBe(name);
    expect(nameInput().value).toBe(name);
  });

  it.each([
    { words: null, capabilities: ["llm"], defaults: [] },
    { words: [], capabilities: ["llm"], defaults: ["llm"] },
    { words: ["audio"], capabilities: ["stt"], defaults: ["stt"] },
    { words: ["llm", "audio", "audio"], capabilities: ["llm", "stt"], defaults: ["llm", "stt"] },
    { words: ["stt", "audio"], capabilities: ["stt"], defaults: ["stt"] },
    { words: ["image", "vision"], capabilities: ["vision"], defaults: ["vision"] },
    { words: ["embedding", "llm"], capabilities: ["embedding", "llm"], defaults: ["llm"] },
  ])("a new connection's model with $words serves $capabilities", async ({ words, capabilities, defaults }) => {
    // Another llm connection exists, so only a model's own words put llm into default_for.
    const { backend } = await setup([SECOND], [LOCAL, providerNamed("P", words)]);
    await choose("p");
    fireEvent.change(modelInput(), { target: { value: "m" } });
    await settle();
    const sent = lastUpdate(backend)!;
    expect(sent.model_id).toBe("m");
    expect(sent.capabilities).toEqual(capabilities);
    expect(sent.default_for).toEqual(defaults);
  });

  const SMALL: Rec = {
    ...MAIN,
    connection_id: "c-small",
    display_name: "Small",
    model_id: "small-1",
    capabilities: ["llm"],
    default_for: [],
  };
  it.each([
    { edited: MAIN, model: "small-1", capabilities: ["llm"], defaults: ["llm"] },
    // Gaining capabilities does not make an existing connection their default.
    { edited: SMALL, model: "big-1", capabilities: ["llm", "vision"], defaults: [] },
  ])("an edited connection keeps only those of its defaults $model still serves", async (c) => {
    const { edited, model, capabilities, defaults } = c;
    const { backend } = await setup([MAIN, SMALL, SECOND]);
    await edit(edited.connection_id);
    fireEvent.change(modelInput(), { target: { value: model } });
    await settle();
    expect(lastUpdate(backend)).toEqual({ ...edited, model_id: model, capabilities, default_for: defaults });
  });

  it("sends one update per typed character and leaves an emptied field empty until left", async () => {
    const { backend } = await setup([]);
    await choose("cloud1");
    for (const value of ["", "s", "sm", "sma"]) fireEvent.change(modelInput(), { target: { value } });
    await settle();
    // An empty model is saved as the recommended one.
    expect(updates(backend).map((c) => c.model_id)).toEqual(["big-1", "s", "sm", "sma"]);
    fireEvent.change(modelInput(), { target: { value: "" } });
    expect(modelInput().value).toBe("");
    fireEvent.blur(modelInput());
    await settle();
    expect(modelInput().value).toBe("big-1");
    expect(lastUpdate(backend)?.model_id).toBe("big-1");
  });

  it.each([
    { name: "a typed name", connections: [] as Rec[], before: async () => {
      fireEvent.change(nameInput(), { target: { value: "Mine" } });
    }, kept: "Mine" },
    { name: "an edited connection's own name", connections: [MAIN], before: async () => edit("c-main"), kept: "Main" },
  ])("$name stops automatic names", async ({ connections, before, kept }) => {
    const { backend } = await setup(connections);
    if (connections.length === 0) await choose("cloud1");
    await before();
    fireEvent.change(modelInput(), { target: { value: "omni-1" } });
    await settle();
    expect(lastUpdate(backend)?.display_name).toBe(kept);
    expect(lastUpdate(backend)?.capabilities).toEqual(["llm", "vision", "stt"]);
  });

  it("an edited connection still named automatically follows its model", async () => {
    const auto = { ...MAIN, display_name: "My-Cloud-llm-vision" };
    const { backend } = await setup([auto]);
    await edit("c-main");
    fireEvent.change(modelInput(), { target: { value: "talk-1" } });
    await settle();
    expect(lastUpdate(backend)?.display_name).toBe("My-Cloud-llm-stt");
  });
});

describe("model suggestions", () => {
  const shown = () =>
    Array.from(document.querySelectorAll<HTMLElement>(".conn-model__suggestions [role=group]")).map((g) => [
      g.querySelector(".conn-model__caption")?.textContent ?? null,
      Array.from(g.querySelectorAll("[role=option]")).map((o) => o.textContent),
    ]);

  const open = async (text: string) => {
    const { backend } = await setup([]);
    await choose("cloud1");
    fireEvent.focus(modelInput());
    fireEvent.change(modelInput(), { target: { value: text } });
    await settle();
    return backend;
  };

  it("group every curated model once by what it can do, in the fixed order", async () => {
    await open("");
    expect(shown()).toEqual([
      ["label.section_text_image_voice", ["omni-1"]],
      ["label.section_text_image", ["big-1"]],
      ["label.section_stt", ["ears-1"]],
      ["label.section_voice_input", ["talk-1"]],
      ["label.section_text_only", ["small-1"]],
      ["label.section_embedding", ["emb-1"]],
    ]);
  });

  it.each([
    { text: "B", groups: [["label.section_text_image", ["big-1"]], ["label.section_embedding", ["emb-1"]]] },
    // A single section needs no caption.
    { text: "TALK", groups: [[null, ["talk-1"]]] },
    { text: "nothing-like-it", groups: [] },
  ])("filtered by '$text' ignoring case", async ({ text, groups }) => {
    await open(text);
    expect(shown()).toEqual(groups);
  });

  it("choosing one on mouse press saves it with its capabilities and closes the list", async () => {
    const backend = await open("");
    backend.clearCalls();
    fireEvent.mouseDown(screen.getByRole("option", { name: "omni-1" }));
    await settle();
    expect(backend.writes()).toHaveLength(1);
    expect(lastUpdate(backend)).toMatchObject({
      model_id: "omni-1",
      capabilities: ["llm", "vision", "stt"],
      system_prompt_transcribe: "TRANSCRIBE PROMPT",
      audio_mode: "transcribe",
    });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("close on a press outside the field and the list", async () => {
    await open("");
    fireEvent.mouseDown(within(screen.getByRole("listbox")).getByRole("group", { name: "label.section_stt" }));
    expect(screen.queryByRole("listbox")).not.toBeNull();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("capabilities", () => {
  it.each([
    {
      name: "adding one nobody else has makes it the default",
      connections: [MAIN, SECOND],
      id: "c-second",
      label: "Voice",
      sent: { ...SECOND, display_name: "Local-One-llm-stt", capabilities: ["llm", "stt"], default_for: ["stt"] },
    },
    {
      name: "adding one another connection has leaves the default there",
      connections: [MAIN, EARS, SECOND],
      id: "c-second",
      label: "Voice",
      sent: { ...SECOND, display_name: "Local-One-llm-stt", capabilities: ["llm", "stt"], default_for: [] },
    },
    {
      name: "removing one also removes its default",
      connections: [MAIN, EARS, SECOND],
      id: "c-ears",
      label: "Voice",
      sent: { ...EARS, capabilities: [], default_for: [] },
    },
    {
      name: "removing one keeps a chosen name",
      connections: [MAIN, SECOND],
      id: "c-main",
      label: "Image",
      sent: { ...MAIN, capabilities: ["llm"], default_for: ["llm"] },
    },
  ])("$name", async ({ connections, id, label, sent }) => {
    const { backend } = await setup(connections);
    await edit(id);
    fireEvent.click(capability(label).getByRole("switch"));
    await settle();
    expect(backend.writes()).toEqual([["update_connection", { connectionId: id, connection: sent }]]);
  });

  it("the form's star cannot clear a default nobody else could take", async () => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-main");
    const visionStar = capability("Image").getByRole("button", { name: "tooltip.is_default" }) as HTMLButtonElement;
    expect(visionStar.disabled).toBe(true);
    expect(visionStar.className).toBe("star-btn star-btn--active");
    expect(capability("Voice").queryByRole("button")).toBeNull();
    fireEvent.click(capability("Text").getByRole("button", { name: "tooltip.is_default" }));
    await settle();
    expect(backend.writes()).toEqual([
      ["update_connection", { connectionId: "c-main", connection: { ...MAIN, default_for: ["vision"] } }],
    ]);
    expect(capability("Text").getByRole("button", { name: "tooltip.set_default" }).className).toBe("star-btn");
  });

  it("a capability only this connection has shows as its default in the form", async () => {
    const { backend } = await setup([{ ...SECOND, default_for: [] }]);
    await edit("c-second");
    expect(capability("Text").getByRole("button").className).toBe("star-btn star-btn--active");
    // Only in the form: nothing is sent for it.
    expect(backend.writes()).toEqual([]);
  });
});

const VOICE_CONN: Rec = {
  connection_id: "c-voice",
  display_name: "Voice chat",
  provider_id: "voicy",
  capabilities: ["llm", "stt"],
  model_id: "talk-2",
  default_for: ["llm", "stt"],
  system_prompt: "A",
  system_prompt_transcribe: "T",
  audio_mode: "transcribe",
  auth_method: "api_key",
};

describe("audio mode and system prompt", () => {
  it("the switch moves the text area between the two prompts and saves the mode", async () => {
    const { backend } = await setup([VOICE_CONN]);
    await edit("c-voice");
    expect(promptArea().value).toBe("T");
    fireEvent.click(form().getByRole("button", { name: "label.audio_mode_answer" }));
    await settle();
    expect(backend.writes()).toEqual([
      ["update_connection", { connectionId: "c-voice", connection: { ...VOICE_CONN, audio_mode: "answer" } }],
    ]);
    expect(promptArea().value).toBe("A");
    fireEvent.change(promptArea(), { target: { value: "A2" } });
    fireEvent.blur(promptArea());
    await settle();
    expect(lastUpdate(backend)).toEqual({ ...VOICE_CONN, audio_mode: "answer", system_prompt: "A2" });
  });

  it("a model that takes no audio has no switch and edits the main prompt", async () => {
    await setup([{ ...MAIN, system_prompt_transcribe: "T", audio_mode: "transcribe" }]);
    await edit("c-main");
    expect(form().queryByRole("button", { name: "label.audio_mode_answer" })).toBeNull();
    expect(promptArea().value).toBe("Be brief.");
  });

  it.each([
    { record: VOICE_CONN, change: { system_prompt_transcribe: "TRANSCRIBE PROMPT" } },
    { record: { ...VOICE_CONN, audio_mode: "answer" }, change: { system_prompt: "ANSWER PROMPT" } },
    { record: MAIN, change: { system_prompt: "DEFAULT PROMPT" } },
  ])("reset puts back the prompt for the mode ($change)", async ({ record, change }) => {
    const { backend } = await setup([record]);
    await edit(record.connection_id);
    fireEvent.click(form().getByRole("button", { name: "label.reset_prompt" }));
    await settle();
    expect(backend.writes()).toEqual([
      ["update_connection", { connectionId: record.connection_id, connection: { ...record, ...change } }],
    ]);
    expect(promptArea().value).toBe(Object.values(change)[0]);
  });

  it.each([
    {
      name: "an old record whose only prompt is the transcription prompt has it moved",
      prompt: "TRANSCRIBE PROMPT",
      sent: { system_prompt: "ANSWER PROMPT", system_prompt_transcribe: "TRANSCRIBE PROMPT", audio_mode: "transcribe" },
    },
    {
      name: "an old record with its own prompt keeps it",
      prompt: "Mine",
      sent: { system_prompt: "Mine", system_prompt_transcribe: "TRANSCRIBE PROMPT", audio_mode: "transcribe" },
    },
  ])("$name", async ({ prompt, sent }) => {
    const old: Rec = { ...VOICE_CONN, system_prompt: prompt };
    delete old.system_prompt_transcribe;
    delete old.audio_mode;
    const { backend } = await setup([old]);
    await edit("c-voice");
    expect(backend.writes()).toEqual([["update_connection", { connectionId: "c-voice", connection: { ...old, ...sent } }]]);
  });
});

describe("text fields", () => {
  it.each([
    { label: "placeholder.connection_name", member: "display_name" },
    { label: "label.system_prompt", member: "system_prompt" },
    { label: "placeholder.endpoint_url", member: "endpoint_url" },
  ])("$member is saved when left, not while typing", async ({ label, member }) => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-second");
    const field = form().getByLabelText(label, { selector: "input, textarea" });
    fireEvent.change(field, { target: { value: "http://127.0.0.1:5/v1" } });
    await settle();
    expect(backend.writes()).toEqual([]);
    fireEvent.blur(field);
    await settle();
    expect(backend.writes()).toEqual([
      ["update_connection", { connectionId: "c-second", connection: { ...SECOND, [member]: "http://127.0.0.1:5/v1" } }],
    ]);
  });

  it("an emptied endpoint is sent as none", async () => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-second");
    const field = form().getByLabelText("placeholder.endpoint_url");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    await settle();
    const { endpoint_url: _gone, ...rest } = SECOND;
    expect(lastUpdate(backend)).toEqual(rest);
  });

  it("the transcription hint shows only for speech connections", async () => {
    await setup([MAIN, EARS]);
    await edit("c-main");
    expect(form().queryByLabelText("label.transcription_hint")).toBeNull();
    await edit("c-ears");
    expect(form().getByLabelText("label.transcription_hint")).toBeTruthy();
  });
});

describe("cancel", () => {
  it("deletes a connection created by the form", async () => {
    const { backend } = await setup([MAIN]);
    await choose("cloud1");
    const id = (backend.callsOf("create_connection")[0].connection as Rec).connection_id;
    fireEvent.change(nameInput(), { target: { value: "Temp" } });
    fireEvent.blur(nameInput());
    fireEvent.click(form().getByRole("button", { name: "label.cancel_edit" }));
    await settle();
    expect(backend.writes().map(([command, args]) => [command, args.connectionId ?? null])).toEqual([
      ["create_connection", null],
      ["update_connection", id],
      ["delete_connection", id],
    ]);
    expect(backend.connections.map((c) => c.connection_id)).toEqual(["c-main"]);
    expect(heading()).toBe("label.add_new label.add_edit_connection");
    expect(providerSelect().value).toBe("");
  });

  it("sends an edited connection back as it was", async () => {
    const { backend } = await setup([MAIN, SECOND]);
    await edit("c-main");
    fireEvent.change(nameInput(), { target: { value: "Other" } });
    fireEvent.blur(nameInput());
    fireEvent.click(capability("Image").getByRole("switch"));
    await choose("local1");
    fireEvent.click(form().getByRole("button", { name: "label.cancel_edit" }));
    await settle();
    expect(last(backend.writes())).toEqual(["update_connection", { connectionId: "c-main", connection: MAIN }]);
    expect(backend.callsOf("delete_connection")).toEqual([]);
    expect(backend.connections[0]).toEqual(MAIN);
    expect(heading()).toBe("label.add_new label.add_edit_connection");
    expect(nameInput().value).toBe("");
  });
});

describe("fields by provider", () => {
  it.each([
    {
      provider: "ent",
      present: ["label.auth_method", "placeholder.endpoint_url", "placeholder.api_key", "placeholder.api_version"],
      absent: ["placeholder.token_url"],
    },
    {
      provider: "local1",
      present: ["placeholder.endpoint_url"],
      absent: ["label.auth_method", "placeholder.api_key", "placeholder.api_version"],
    },
    {
      provider: "cloud1",
      present: ["placeholder.api_key"],
      absent: ["label.auth_method", "placeholder.endpoint_url", "placeholder.api_version"],
    },
  ])("$provider", async ({ provider, present, absent }) => {
    await setup([]);
    await choose(provider);
    for (const label of present) expect(form().queryByLabelText(label), label).not.toBeNull();
    for (const label of absent) expect(form().queryByLabelText(label), label).toBeNull();
  });

  it("a child shows its provider and key as inherited and offers no presets", async () => {
    await setup([MAIN, EARS]);
    await edit("c-ears");
    expect(form().queryByRole("combobox", { name: "label.select_provider" })).toBeNull();
    expect(form().getAllByText("Inherited from Main")).toHaveLength(2);
    expect(form().queryByLabelText("placeholder.api_key")).toBeNull();
    expect(form().queryByText("tip.model_mapping")).toBeNull();
  });
});

describe("child presets", () => {
  it("offer each preset once, the audio one recommended, and create a child", async () => {
    const { backend } = await setup([MAIN, EARS]);
    await edit("c-main");
    const transcribe = form().getByRole("button", { name: "Add Transcribe Model" }) as HTMLButtonElement;
    const audio = form().getByRole("button", { name: "Add Audio Model" }) as HTMLButtonElement;
    // A child with the transcribe preset's model exists already.
    expect(transcribe.disabled).toBe(true);
    expect(audio.disabled).toBe(false);
    expect(audio.closest(".conn-preset")!.classList.contains("conn-preset--recommended")).toBe(true);
    expect(within(audio.closest(".conn-preset") as HTMLElement).getByText("Recommended")).toBeTruthy();
    fireEvent.click(audio);
    await settle();
    expect(backend.writes()).toEqual([["create_child_connection", { parentId: "c-main", request: { preset_id: "audio" } }]]);
    expect(document.querySelector('.conn-card[data-connection-id="child-audio"]')).not.toBeNull();
    expect((form().getByRole("button", { name: "Add Audio Model" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("show the backend's refusal", async () => {
    const { alert } = await renderTab({
      connections: [MAIN],
      providers: PROVIDERS,
      uiText: UI_TEXT,
      prepare: (b) => b.failing.set("create_child_connection", "A child connection for this capability already exists"),
    });
    await edit("c-main");
    fireEvent.click(form().getByRole("button", { name: "Add Audio Model" }));
    await settle();
    expect(alert).toHaveBeenCalledWith("A child connection for this capability already exists");
  });

  it.each([
    { capabilities: ["llm", "vision"], tip: true },
    { capabilities: ["llm"], tip: false },
    { capabilities: ["vision"], tip: false },
  ])("carry the text-and-images tip only for a connection with both: $capabilities", async ({ capabilities, tip }) => {
    await setup([{ ...MAIN, capabilities, default_for: [] }]);
    await edit("c-main");
    expect(form().getByRole("button", { name: "Add Audio Model" })).toBeTruthy();
    expect(form().queryByText("tip.model_mapping") !== null).toBe(tip);
  });

  it.each([
    { name: "a speech connection", record: { ...MAIN, capabilities: ["llm", "stt"] } },
    { name: "a provider without presets", record: { ...MAIN, provider_id: "voicy", model_id: "x" } },
  ])("are not offered for $name", async ({ record }) => {
    await setup([record]);
    await edit("c-main");
    expect(form().queryByText("tip.model_mapping")).toBeNull();
  });
});

describe("API key help", () => {
  it("links the provider's key page through the URL opener", async () => {
    const { backend } = await setup([MAIN]);
    await edit("c-main");
    const link = form().getByRole("link", { name: "My Cloud" }) as HTMLAnchorElement;
    expect(link.closest("p")!.textContent).toBe("Create an API Key at My Cloud today");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
    fireEvent.click(link);
    await settle();
    expect(backend.callsOf("open_url")).toEqual([{ url: "http://127.0.0.1:9/keys" }]);
  });

  it("is absent for a provider without a key page", async () => {
    await setup([]);
    await choose("ent");
    expect(form().queryByRole("link")).toBeNull();
  });
});

