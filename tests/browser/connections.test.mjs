// The settings view's connections tab in Chromium against the test host: the
// model catalogue from a loopback model list, connections made, edited,
// reordered and deleted through the tab with their keys in the session
// keyring, and an action run through a connection made here.
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import {
  answerModal,
  clickSwitch,
  keyringClear,
  keyringOrSkip,
  keyringSecret,
  launchBrowser,
  modelListBody,
  openPage,
  openSettingsTab,
  startFakeProvider,
  startHost,
  startModelList,
  testCa,
  uniqueId,
  waitFor,
  watchCalls,
} from "./harness.mjs";

describe("the connections tab", () => {
  let browser;
  let fake;
  let list;
  let host;
  let page;
  let text;
  // Every connection id seen, so their keyring items go whatever happens.
  const made = new Set();

  before(async () => {
    browser = await launchBrowser();
    fake = await startFakeProvider();
    list = await startModelList();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
    await list?.stop();
  });

  async function start(options = {}) {
    host = await startHost({ caFile: testCa().caFile, modelListUrl: list.url, ...options });
    text = await host.invoke("get_ui_text");
    page = watchCalls(await openPage(browser, host.url("/")));
    await page.locator(".main-panel").waitFor({ timeout: 60_000 });
    await page.settled();
  }

  beforeEach(() => {
    fake.requests.length = 0;
    fake.chatReply = "The fake answer";
    list.body = modelListBody();
    list.status = 200;
    list.requests = 0;
  });
  afterEach(async () => {
    await page?.closeAll();
    page = null;
    for (const c of host?.settingsFile()?.connections ?? []) made.add(c.connection_id);
    for (const id of made) keyringClear(id);
    made.clear();
    await host?.stop();
    host = null;
  });

  const connections = () => host.settingsFile()?.connections ?? [];
  const settingsWhere = (check, what) => waitFor(() => {
    const s = host.settingsFile();
    return s && check(s) ? s : null;
  }, { what: `settings.json: ${what}` });
  const connectionWhere = (id, check, what) =>
    settingsWhere((s) => {
      const c = s.connections.find((x) => x.connection_id === id);
      return c && check(c);
    }, what).then((s) => s.connections.find((x) => x.connection_id === id));

  const form = () => page.locator("section.conn-form");
  const card = (id) => page.locator(`.conn-card[data-connection-id="${id}"]`);
  const field = (key) => form().getByLabel(text[key], { exact: true });

  // Chooses a provider in the empty form; returns the id of the connection it creates.
  async function createThroughTab(providerId) {
    const known = new Set(connections().map((c) => c.connection_id));
    await page.settled();
    await field("label.select_provider").selectOption(providerId);
    const s = await settingsWhere(
      (s) => s.connections.some((c) => !known.has(c.connection_id) && c.provider_id === providerId),
      `a new ${providerId} connection`,
    );
    const id = s.connections.find((c) => !known.has(c.connection_id)).connection_id;
    made.add(id);
    await card(id).waitFor();
    await page.settled();
    return id;
  }

  // Types a key into the write-only field and leaves it; the keyring then holds it.
  async function typeKey(id, key) {
    const input = field("placeholder.api_key");
    await input.fill(key);
    await input.press("Tab");
    await waitFor(() => keyringSecret(id) === key, { what: `the key of ${id} in the keyring` });
    await page.settled();
  }

  // The model field's suggestions with the field emptied: { section: [model ids] }.
  async function suggestions() {
    await field("placeholder.model_id").fill("");
    const groups = form().locator(".conn-model__suggestions [role=group]");
    await groups.first().waitFor();
    const out = {};
    for (const g of await groups.all()) out[await g.getAttribute("data-section")] = await g.getByRole("option").allInnerTexts();
    return out;
  }

  test("a new connection takes its model from the catalogue, refreshed as the tab opens and on the button, and cancel deletes it", { timeout: 180_000 }, async () => {
    list.body = modelListBody([{ id: "openai/gpt-browser-first", input: ["text", "image"] }]);
    await start();
    const openai = (await host.invoke("get_providers")).find((p) => p.provider_id === "openai");

    await openSettingsTab(page, text, "connections");
    await waitFor(() => list.requests === 1, { what: "the quiet refresh as the tab opens" });
    const id = await createThroughTab("openai");
    const created = connections().find((c) => c.connection_id === id);
    assert.deepEqual(
      { model: created.model_id, caps: created.capabilities, name: created.display_name, auth: created.auth_method },
      { model: openai.recommended_model, caps: ["llm"], name: "OpenAI-llm", auth: "api_key" },
    );

    // Empty model field: every suggestion, the catalogue's model among the image ones.
    await page.settled();
    let shown = await waitFor(async () => {
      const s = await suggestions();
      return s["llm+vision"]?.includes("gpt-browser-first") ? s : null;
    }, { what: "the catalogue's model among the suggestions" });
    assert.ok(!Object.values(shown).flat().includes("gpt-browser-second"));

    // The list changes; the button fetches it again and the suggestions follow.
    await page.settled();
    list.body = modelListBody([{ id: "openai/gpt-browser-second", input: ["text", "image", "audio"] }]);
    await form().getByRole("button", { name: text["label.refresh_models"] }).click();
    await waitFor(() => list.requests === 2, { what: "the refresh on the button" });
    shown = await waitFor(async () => {
      const s = await suggestions();
      return s["llm+vision+audio"]?.includes("gpt-browser-second") ? s : null;
    }, { what: "the new model among the suggestions" });
    assert.ok(!Object.values(shown).flat().includes("gpt-browser-first"), JSON.stringify(shown));

    // Choosing it takes its capabilities, an automatic name and the audio members.
    await page.settled();
    await form().getByRole("option", { name: "gpt-browser-second", exact: true }).click();
    const chosen = await connectionWhere(id, (c) => c.model_id === "gpt-browser-second", "the chosen model");
    assert.deepEqual([...chosen.capabilities].sort(), ["llm", "stt", "vision"]);
    assert.equal(chosen.display_name, "OpenAI-llm-stt-vision");
    assert.equal(chosen.audio_mode, "transcribe");
    assert.equal(chosen.system_prompt_transcribe, text["prompt.audio_transcription"]);

    // The audio-mode switch: answering edits the ordinary system prompt.
    await page.settled();
    await form().getByRole("button", { name: text["label.audio_mode_answer"], exact: true }).click();
    await connectionWhere(id, (c) => c.audio_mode === "answer", "audio mode answer");
    const prompt = field("label.system_prompt");
    await waitFor(async () => (await prompt.getAttribute("data-member")) === "system_prompt", { what: "the answer prompt in the field" });
    await prompt.fill("Answer briefly.");
    await prompt.press("Tab");
    const answering = await connectionWhere(id, (c) => c.system_prompt === "Answer briefly.", "the answer prompt");
    assert.equal(answering.system_prompt_transcribe, text["prompt.audio_transcription"]);

    // A failing list: the button tells the user, with the backend's reason.
    await page.settled();
    list.status = 503;
    const refresh = form().getByRole("button", { name: text["label.refresh_models"] });
    await refresh.click();
    const [before] = text["error.model_refresh_failed"].split("{0}");
    const message = await answerModal(page, text);
    assert.ok(message.startsWith(before), message);
    assert.match(message, /503/);

    // The alert takes the keyboard: OK has the focus, Escape and Enter close
    // it (Enter only once: the focused OK does not act on it again), and the
    // focus goes back to the button.
    const focused = (locator) => locator.evaluate((el) => el === document.activeElement);
    const alert = page.locator(".settings-view .modal-content[aria-modal='true']");
    for (const key of ["Escape", "Enter"]) {
      await page.settled();
      const requests = list.requests;
      await refresh.focus();
      await page.keyboard.press("Enter");
      await alert.waitFor();
      await waitFor(() => focused(alert.getByRole("button", { name: text["label.ok"], exact: true })), { what: `${key}: OK focused` });
      await page.keyboard.press(key);
      await alert.waitFor({ state: "detached" });
      await waitFor(() => focused(refresh), { what: `${key}: the focus back on the button` });
      await page.settled();
      assert.equal(list.requests, requests + 1, `${key}: the key that closed the alert refreshed nothing`);
      assert.equal(await alert.count(), 0, `${key}: no second alert`);
    }

    // The help link beside the key field goes to the URL opener.
    await page.settled();
    await form().locator(".conn-hint a", { hasText: openai.display_name }).click();
    await waitFor(async () => (await host.openedUrls()).includes(openai.api_key_help_url), {
      what: "the key help page opened",
    });

    // Cancel on a connection made in this form deletes it again.
    await page.settled();
    await form().getByRole("button", { name: text["label.cancel_edit"], exact: true }).click();
    await settingsWhere((s) => s.connections.length === 0, "no connection left");
    await page.getByText(text["label.no_connections"], { exact: true }).waitFor();
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("changes made one right after another are saved in the order made", { timeout: 180_000 }, async () => {
    await start();
    await openSettingsTab(page, text, "connections");
    const id = await createThroughTab("openai");

    // The first save is held back, as a busy backend might; a second one sent
    // at once would land before it and be overwritten by it.
    let updates = 0;
    await page.route("**/invoke/update_connection", async (route) => {
      if (updates++ === 0) await new Promise((resolve) => setTimeout(resolve, 800));
      await route.continue();
    });
    // Typing a name and going straight to a switch: the name's save on leaving
    // the field, then the switch's save.
    await field("placeholder.connection_name").fill("Renamed in a hurry");
    await clickSwitch(form().locator('.conn-capability[data-capability="vision"] input'));
    // Both saves are awaited by count: on a busy machine the page's calls may
    // pause longer than the quiet spell that settling waits for.
    await waitFor(() => updates >= 2, { timeout: 20_000, what: "both saves to be sent" });
    await page.settled();

    const saved = connections().find((c) => c.connection_id === id);
    assert.equal(updates, 2);
    assert.deepEqual(
      { name: saved.display_name, vision: saved.capabilities.includes("vision") },
      { name: "Renamed in a hurry", vision: true },
    );
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("a connection made in the tab keeps its secrets in the keyring only and runs an action against the provider", { timeout: 180_000 }, async (t) => {
    if (!keyringOrSkip(t)) return;
    await start({ secretStore: "keyring" });
    const key = `sk-${uniqueId("typed")}`;

    // No connection yet: the panel's hint leads to the tab.
    await page.settled();
    await page.getByText(text["hint.welcome_setup"]).click();
    await page.locator(".connections-tab").waitFor();
    const id = await createThroughTab("azure-openai");
    await field("placeholder.endpoint_url").fill(fake.base);
    await field("placeholder.endpoint_url").press("Tab");
    await page.settled();
    await typeKey(id, key);
    await field("placeholder.connection_name").fill("Tab Azure");
    await field("placeholder.connection_name").press("Tab");

    const stored = await connectionWhere(id, (c) => c.display_name === "Tab Azure" && c.endpoint_url === fake.base, "name and endpoint");
    assert.deepEqual(
      { provider: stored.provider_id, model: stored.model_id, caps: stored.capabilities, defaults: stored.default_for },
      { provider: "azure-openai", model: "gpt-4.1", caps: ["llm"], defaults: ["llm"] },
    );
    const settings = host.settingsFile();
    assert.equal(settings.routing_defaults.default_llm_connection_id, id);
    // The key is in the keyring, and neither in the settings nor in the page's markup.
    assert.ok(!JSON.stringify(settings).includes(key), "the key is in settings.json");
    assert.ok(!(await page.content()).includes(key), "the key is in the page's markup");
    assert.equal((await host.invoke("get_connections")).find((c) => c.connection_id === id).has_secret, true);

    // Back on the panel, an action runs through it against the loopback provider.
    await page.settled();
    await page.getByRole("button", { name: text["label.back"], exact: true }).click();
    const action = (await host.invoke("get_actions")).find(
      (a) => a.enabled && !a.hidden && a.mode === "ai_transform" && (a.capability_requirements || []).every((r) => r.capability === "llm"),
    );
    assert.ok(action, "an enabled text action once a text connection exists");
    await host.setClipboard("text to send");
    fake.chatReply = "answer through the tab's connection";
    const name = action.custom_name || text[action.display_key];
    await page
      .locator(`.panel-action[data-action-id="${action.id}"]`)
      .getByRole("button", { name: `${name}: ${text["tooltip.execute_clipboard"]}` })
      .click();
    await waitFor(async () => (await host.clipboard()).text === "answer through the tab's connection", {
      what: "the answer in the clipboard",
    });
    const request = fake.chats().at(-1);
    assert.equal(request.headers["api-key"], key);
    assert.match(request.path, /\/openai\/deployments\/gpt-4\.1\/chat\/completions$/);
    assert.match(JSON.stringify(request.json.messages), /text to send/);

    // Switched to OAuth, the typed client credentials replace the key as one JSON text.
    await page.settled();
    await openSettingsTab(page, text, "connections");
    await card(id).getByRole("button", { name: text["label.edit"], exact: true }).click();
    await form().getByLabel(text["label.auth_method"]).selectOption("oauth2");
    await connectionWhere(id, (c) => c.auth_method === "oauth2", "the OAuth method");
    await page.settled();
    await field("placeholder.client_id").fill("client-of-the-tab");
    await field("placeholder.client_id").press("Tab");
    await field("placeholder.client_secret").fill("secret-of-the-tab");
    await field("placeholder.client_secret").press("Tab");
    const credentials = JSON.stringify({ client_id: "client-of-the-tab", client_secret: "secret-of-the-tab", app_key: "" });
    await waitFor(() => keyringSecret(id) === credentials, { what: "the client credentials in the keyring" });
    assert.ok(!JSON.stringify(host.settingsFile()).includes("secret-of-the-tab"));
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("connections are edited, get a child, move, take defaults and go with their children and keys", { timeout: 240_000 }, async (t) => {
    if (!keyringOrSkip(t)) return;
    await start({ secretStore: "keyring" });
    await openSettingsTab(page, text, "connections");

    // A parent with its key, and a child from its transcription preset.
    await page.settled();
    const parent = await createThroughTab("openai");
    await typeKey(parent, "sk-parent-key");
    const preset = (await host.invoke("get_providers")).find((p) => p.provider_id === "openai").child_presets.find((p) => p.preset_id === "transcribe");
    const presetButton = form().locator('.conn-preset[data-preset="transcribe"]').getByRole("button");
    await presetButton.click();
    const withChild = await settingsWhere((s) => s.connections.some((c) => c.parent_id === parent), "the child connection");
    const child = withChild.connections.find((c) => c.parent_id === parent);
    made.add(child.connection_id);
    assert.deepEqual({ model: child.model_id, caps: child.capabilities }, { model: preset.model_id, caps: ["stt"] });
    assert.equal(withChild.routing_defaults.default_stt_connection_id, child.connection_id);
    await card(child.connection_id).and(page.locator(".conn-card--child")).waitFor();
    await waitFor(() => presetButton.isDisabled(), { what: "the preset button disabled once its child exists" });
    // A key stored under the child too: deleting the parent must take it along.
    await host.invoke("save_connection_secret", { connectionId: child.connection_id, payload: { secret: "sk-child-key" } });

    // Leaving the tab empties the form; a second connection from another provider.
    await page.settled();
    await openSettingsTab(page, text, "general");
    await openSettingsTab(page, text, "connections");
    const second = await createThroughTab("anthropic");
    await typeKey(second, "sk-second-key");
    assert.equal(keyringSecret(parent), "sk-parent-key", "the first key stays");
    const order = () => connections().map((c) => c.connection_id);
    assert.deepEqual(order(), [parent, child.connection_id, second]);
    assert.equal(host.settingsFile().routing_defaults.default_llm_connection_id, parent);

    // The star on the second card's text chip makes it the text default.
    await page.settled();
    const star = (id, cap) => card(id).locator(`.conn-chip[data-capability="${cap}"] .conn-chip__star`);
    await star(second, "llm").click();
    const starred = await settingsWhere((s) => s.routing_defaults.default_llm_connection_id === second, "the second one the text default");
    assert.ok(starred.connections.find((c) => c.connection_id === second).default_for.includes("llm"));
    assert.ok(!starred.connections.find((c) => c.connection_id === parent).default_for.includes("llm"));
    await waitFor(async () => (await star(second, "llm").getAttribute("aria-pressed")) === "true", { what: "the star filled" });

    // Moving the second one up puts it before the parent, whose child follows it.
    await page.settled();
    await card(second).getByRole("button", { name: text["tooltip.move_up"] }).click();
    await waitFor(() => isDeepStrictEqual(order(), [second, parent, child.connection_id]), { what: "the new order" });
    await waitFor(async () => (await card(second).locator(".conn-card__badge").innerText()) === "1", { what: "badge 1 on the moved card" });
    assert.equal(await card(child.connection_id).getByRole("button", { name: text["tooltip.move_up"] }).count(), 0);

    // Edit: a stored key shows as bullets only; a new name is saved, cancel puts the old one back.
    await page.settled();
    await card(parent).getByRole("button", { name: text["label.edit"], exact: true }).click();
    await waitFor(async () => (await field("placeholder.connection_name").inputValue()) === "OpenAI-llm", { what: "the parent in the form" });
    assert.equal(await field("placeholder.api_key").getAttribute("placeholder"), "•".repeat(32));
    assert.equal(await field("placeholder.api_key").inputValue(), "");
    await field("placeholder.connection_name").fill("Main OpenAI");
    await field("placeholder.connection_name").press("Tab");
    await connectionWhere(parent, (c) => c.display_name === "Main OpenAI", "the new name");
    await page.settled();
    await form().getByRole("button", { name: text["label.cancel_edit"], exact: true }).click();
    await connectionWhere(parent, (c) => c.display_name === "OpenAI-llm", "the name put back");
    assert.equal(keyringSecret(parent), "sk-parent-key", "cancel leaves the key alone");

    // Deleting the parent asks with its number of children and removes them with their keys.
    await page.settled();
    await card(parent).getByRole("button", { name: text["label.delete"], exact: true }).click();
    assert.equal(await answerModal(page, text), text["confirm.delete_parent"].replace("{count}", "1"));
    const left = await settingsWhere((s) => s.connections.length === 1, "only the second connection left");
    assert.equal(left.connections[0].connection_id, second);
    assert.equal(left.routing_defaults.default_stt_connection_id ?? null, null);
    assert.equal(keyringSecret(parent), null);
    assert.equal(keyringSecret(child.connection_id), null);
    assert.equal(keyringSecret(second), "sk-second-key");
    await card(parent).waitFor({ state: "detached" });
    assert.equal(await page.locator(".conn-card").count(), 1);
    assert.deepEqual(page.problems.pageErrors, []);
  });
  test("typing one OAuth credential keeps the others that are stored", { timeout: 180_000 }, async (t) => {
    if (!keyringOrSkip(t)) return;
    await start({ secretStore: "keyring" });
    const id = uniqueId("oauth");
    made.add(id);
    await host.invoke("create_connection", {
      connection: {
        connection_id: id,
        display_name: "Enterprise",
        provider_id: "azure-openai",
        capabilities: ["llm"],
        model_id: "gpt-4.1",
        default_for: ["llm"],
        endpoint_url: fake.base,
        auth_method: "oauth2",
        token_url: "https://127.0.0.2:9/token",
      },
    });
    const stored = (clientId, clientSecret, appKey) =>
      JSON.stringify({ client_id: clientId, client_secret: clientSecret, app_key: appKey });
    await host.invoke("save_connection_secret", { connectionId: id, payload: { secret: stored("ID1", "S1", "A1") } });
    await openSettingsTab(page, text, "connections");

    // Each edit opens the form afresh: the fields typed (text, or "" for typed and
    // emptied), then what the keyring holds.
    const edits = [
      { typed: { client_secret: "S2" }, after: stored("ID1", "S2", "A1") },
      { typed: { client_id: "ID3", app_key: "" }, after: stored("ID3", "S2", "") },
    ];
    const fields = { client_id: "placeholder.client_id", client_secret: "placeholder.client_secret", app_key: "placeholder.app_key" };
    for (const edit of edits) {
      await page.settled();
      await card(id).getByRole("button", { name: text["label.edit"], exact: true }).click();
      await waitFor(async () => (await field("placeholder.client_secret").inputValue()) === "", { what: "an empty form" });
      for (const [member, value] of Object.entries(edit.typed)) {
        const input = field(fields[member]);
        if (value === "") await input.fill("x");
        await input.fill(value);
        await input.press("Tab");
      }
      let held;
      await waitFor(() => (held = keyringSecret(id)) === edit.after, { what: `the keyring holding ${edit.after}` }).catch((e) => {
        throw new Error(`${e.message}: it holds ${held}`);
      });
    }
    assert.ok(!(await page.content()).includes("ID1"), "a stored credential reached the page");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  // Holds back the next update_connection the page sends until `release()`;
  // `sent` lists every command in the order the page sent it, with its arguments.
  async function holdNextUpdate() {
    const sent = [];
    page.on("request", (r) => {
      const m = /^\/invoke\/(\w+)$/.exec(new URL(r.url()).pathname);
      if (m) sent.push({ command: m[1], args: r.postDataJSON() ?? {} });
    });
    let release;
    const held = new Promise((resolve) => (release = resolve));
    let holding = false;
    await page.route("**/invoke/update_connection", async (route) => {
      if (holding) {
        holding = false;
        await held;
      }
      await route.continue();
    });
    return {
      sent,
      hold() {
        holding = true;
      },
      release: () => release(),
    };
  }
  const idOf = (call) => call.args.connectionId ?? call.args.parentId ?? call.args.connection?.connection_id;
  const hasSecret = async (id) => (await host.invoke("get_connections")).find((c) => c.connection_id === id)?.has_secret === true;

  test("a connection's key and child wait for its earlier changes, and other connections do not", { timeout: 240_000 }, async () => {
    await start();
    await openSettingsTab(page, text, "connections");
    const first = await createThroughTab("openai");
    const calls = await holdNextUpdate();

    // The rename's save on leaving the field is held; cancel's delete waits behind it.
    calls.hold();
    await field("placeholder.connection_name").fill("Still saving");
    await form().getByRole("button", { name: text["label.cancel_edit"], exact: true }).click();
    // A new connection and its key meanwhile: created first, then its key, without
    // waiting for the other connection's answer.
    await field("label.select_provider").selectOption("anthropic");
    const second = await waitFor(() => calls.sent.find((c) => c.command === "create_connection")?.args.connection.connection_id, {
      what: "the new connection created",
    });
    made.add(second);
    await field("placeholder.api_key").fill("sk-ant-typed");
    await field("placeholder.api_key").press("Tab");
    await waitFor(() => hasSecret(second), { what: "the key of the new connection stored while the other's save is held" });
    assert.ok(!calls.sent.some((c) => c.command === "delete_connection"), "the delete went out before the held save");
    calls.release();
    await settingsWhere((s) => !s.connections.some((c) => c.connection_id === first), "the cancelled connection deleted");

    // The provider changed in the form (held), then a key and a child: both wait for
    // the change, so the key is saved for the provider it was typed for.
    await page.settled();
    const mark = calls.sent.length;
    calls.hold();
    await field("label.select_provider").selectOption("openai");
    await field("placeholder.api_key").fill("sk-openai-typed");
    await field("placeholder.api_key").press("Tab");
    const openai = (await host.invoke("get_providers")).find((p) => p.provider_id === "openai");
    const audioPreset = openai.child_presets.find((p) => p.preset_id === "audio");
    await form().getByRole("button", { name: audioPreset.label, exact: true }).click();
    calls.release();
    await settingsWhere((s) => s.connections.some((c) => c.parent_id === second), "the child created");
    await waitFor(() => hasSecret(second), { what: "the key stored" });
    await page.settled();
    const order = calls.sent.slice(mark).filter((c) => idOf(c) === second && c.command !== "get_connections").map((c) => c.command);
    assert.deepEqual(order, ["update_connection", "save_connection_secret", "create_child_connection"]);
    assert.equal(calls.sent.slice(mark).find((c) => c.command === "update_connection").args.connection.provider_id, "openai");
    assert.deepEqual(page.problems.consoleErrors, []);
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("a refused save shows the backend's text in the form", { timeout: 180_000 }, async () => {
    await start();
    await openSettingsTab(page, text, "connections");
    const refuse = (command, error) =>
      page.route(`**/invoke/${command}`, (route) => route.fulfill({ json: { ok: false, error } }));
    const shown = () => form().getByRole("alert");

    // Creating: the alert, then the reason in the emptied form.
    await refuse("create_connection", "Endpoint not allowed: a test refusal");
    await field("label.select_provider").selectOption("openai");
    assert.equal(await answerModal(page, text), text["error.save_conn_failed"]);
    await shown().filter({ hasText: "Endpoint not allowed: a test refusal" }).waitFor();
    await page.unroute("**/invoke/create_connection");

    // A key the backend refuses leaves the field: no dots pass for a stored key.
    const id = await createThroughTab("openai");
    await waitFor(async () => (await shown().count()) === 0, { what: "the old refusal gone" });
    await refuse("save_connection_secret", "Failed to save secret: the keyring is locked");
    await field("placeholder.api_key").fill("sk-refused");
    await field("placeholder.api_key").press("Tab");
    await shown().filter({ hasText: "Failed to save secret: the keyring is locked" }).waitFor();
    assert.equal(await field("placeholder.api_key").inputValue(), "");
    assert.equal(await field("placeholder.api_key").getAttribute("placeholder"), text["placeholder.api_key"]);
    assert.equal(await hasSecret(id), false);
    await page.unroute("**/invoke/save_connection_secret");

    // An update refused, then one accepted: the text comes and goes.
    await refuse("update_connection", "Connection 'x' has invalid endpoint_url");
    await field("placeholder.connection_name").fill("Refused name");
    await field("placeholder.connection_name").press("Tab");
    await shown().filter({ hasText: "Connection 'x' has invalid endpoint_url" }).waitFor();
    await page.unroute("**/invoke/update_connection");
    await field("placeholder.connection_name").fill("Accepted name");
    await field("placeholder.connection_name").press("Tab");
    await connectionWhere(id, (c) => c.display_name === "Accepted name", "the accepted name");
    await waitFor(async () => (await shown().filter({ hasText: "invalid endpoint_url" }).count()) === 0, { what: "the refusal gone" });
    assert.deepEqual(page.problems.pageErrors, []);
  });
});
