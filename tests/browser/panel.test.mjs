// The main panel in Chromium against the test host, with a loopback fake
// provider behind the connections and Chromium's fake microphone.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import {
  addFakeConnection,
  launchBrowser,
  makeSpeechWav,
  openPage,
  parseWav,
  sleep,
  startFakeProvider,
  startHost,
  tempDir,
  testCa,
  waitFor,
} from "./harness.mjs";

// Everything the messages of a chat request say, as one text.
function chatText(request) {
  const parts = [];
  for (const m of request?.json?.messages ?? []) {
    if (typeof m.content === "string") parts.push(m.content);
    else for (const p of m.content ?? []) if (typeof p.text === "string") parts.push(p.text);
  }
  return parts.join("\n");
}

// The panel's height rule with the defaults the test host starts from.
function panelHeight({ customTitleBar, previewExtra, visibleActions }) {
  const titleBar = customTitleBar ? 27 : 0;
  const base = 144 - (customTitleBar ? 30 : 0);
  return Math.min(500, titleBar + base + previewExtra + Math.min(visibleActions, 5) * 50);
}

describe("the main panel", () => {
  let browser;
  let fixtures;
  let fake;
  let host;
  let page;
  let text;

  before(async () => {
    fixtures = tempDir();
    browser = await launchBrowser({ audioFile: makeSpeechWav(fixtures) });
    fake = await startFakeProvider();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
    if (fixtures) fs.rmSync(fixtures, { recursive: true, force: true });
  });

  beforeEach(async () => {
    fake.requests.length = 0;
    fake.chatReply = "The fake answer";
    fake.transcriptionReply = "the fake transcript";
    host = await startHost({ caFile: testCa().caFile });
    text = await host.invoke("get_ui_text");
  });
  afterEach(async () => {
    await page?.closeAll();
    page = null;
    await host?.stop();
  });

  async function openPanel() {
    page = await openPage(browser, host.url("/"));
    await page.locator(".main-panel").waitFor({ timeout: 15_000 });
    return page;
  }

  const visibleActionIds = async () => (await host.invoke("get_actions")).filter((a) => !a.hidden).map((a) => a.id);
  const mainHeight = async () => (await host.window("main"))?.height;
  const card = (id) => page.locator(`.panel-action[data-action-id="${id}"]`);

  test("starts, hands the splash over and shows the lists", { timeout: 60_000 }, async () => {
    const atStart = await host.windows();
    assert.ok(atStart.find((w) => w.label === "splashscreen")?.visible, "the splash shows before the page");
    assert.equal(atStart.find((w) => w.label === "main")?.visible, false);

    await openPanel();
    await waitFor(async () => {
      const windows = await host.windows();
      return !windows.some((w) => w.label === "splashscreen") && windows.find((w) => w.label === "main")?.visible;
    }, { what: "close_splash: splash gone and main shown" });

    // Every visible action has its card, in catalogue order.
    const ids = await visibleActionIds();
    await waitFor(async () => (await page.locator(".panel-action").count()) === ids.length, { what: "the action cards" });
    const shown = await page.locator(".panel-action").evaluateAll((cards) => cards.map((c) => c.dataset.actionId));
    assert.deepEqual(shown, ids);
    // No connection yet: the welcome hint leads to the connections.
    await page.getByText(text["hint.welcome_setup"]).waitFor();

    // The window keeps the width and takes the rule's height (empty clipboard, own title bar).
    const expected = panelHeight({ customTitleBar: true, previewExtra: 0, visibleActions: ids.length });
    await waitFor(async () => (await mainHeight()) === expected, { what: `main height ${expected}` });
    assert.equal((await host.window("main")).width, 485);

    assert.deepEqual(page.problems.cspViolations, []);
    assert.deepEqual(page.problems.pageErrors, []);
    assert.deepEqual(page.problems.consoleErrors, []);
  });

  test("a burst of refresh events reloads the lists once, after the last", { timeout: 60_000 }, async () => {
    await openPanel();
    const loads = [];
    page.on("request", (r) => {
      const m = /\/invoke\/(get_actions|get_history)$/.exec(new URL(r.url()).pathname);
      if (m) loads.push({ command: m[1], at: Date.now() });
    });
    // Warm up until the page's event stream carries a refresh, then let it settle.
    await waitFor(async () => {
      await host.emit("refresh", "");
      return loads.length > 0;
    }, { interval: 500, what: "a reload after a refresh event" });
    await sleep(1000);

    loads.length = 0;
    for (let i = 0; i < 3; i++) {
      if (i) await sleep(100);
      await host.emit("refresh", "");
    }
    const lastEmit = Date.now();
    await sleep(1500);
    assert.deepEqual(loads.map((l) => l.command).sort(), ["get_actions", "get_history"]);
    assert.ok(loads[0].at - lastEmit >= 200, `reload ${loads[0].at - lastEmit} ms after the last event`);

    // A change in the backend reaches the cards through its own refresh.
    const [first] = await host.invoke("get_actions");
    await host.invoke("update_action", { actionId: first.id, action: { ...first, custom_name: "Renamed by the test" } });
    await card(first.id).getByText("Renamed by the test").waitFor();
  });

  test("an action run and a quick prompt run land in the clipboard or are pasted", { timeout: 90_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-llm", capabilities: ["llm"] });
    await host.setClipboard("text the user copied");
    const actions = await host.invoke("get_actions");
    const needs = (a, cap) => (a.capability_requirements || []).some((r) => r.capability === cap);
    const action = actions.find((a) => a.enabled && !a.hidden && a.mode === "ai_transform" && needs(a, "llm") && !needs(a, "stt"));
    assert.ok(action, "an enabled text action after the first text connection");
    const name = action.custom_name || text[action.display_key];

    await openPanel();
    await page.locator(".prompt-input").fill("make it friendly");

    // Copy only: the answer stays in the clipboard, nothing is pasted.
    await card(action.id).getByRole("button", { name: `${name}: ${text["tooltip.execute_clipboard"]}` }).click();
    await waitFor(async () => (await host.clipboard()).text === "The fake answer", { what: "the answer in the clipboard" });
    assert.deepEqual((await host.keystrokes()).filter((k) => k === "paste"), []);
    const chat = chatText(fake.chats().at(-1));
    assert.ok(chat.includes("text the user copied") && chat.includes("make it friendly"), chat);

    // Paste: one paste chord, the user's clipboard back afterwards, and the window out of the way.
    await host.setClipboard("text the user copied");
    fake.chatReply = "The pasted answer";
    await card(action.id).getByRole("button", { name: `${name}: ${text["label.ai_paste"]}` }).click();
    await waitFor(async () => (await host.keystrokes()).includes("paste"), { what: "a paste keystroke" });
    await waitFor(async () => (await host.window("main")).visible === false, { what: "the main window hidden after the run" });
    assert.equal((await host.clipboard()).text, "text the user copied");

    // A quick prompt's play part runs it with the clipboard and copies the answer.
    await host.post("/window/main/show");
    const settings = await host.invoke("get_settings");
    const prompt = settings.quick_prompts.find(
      (p) => p.enabled && p.for_content_type.startsWith("text") && (p.right_action || "execute_copy") === "execute_copy",
    );
    assert.ok(prompt, "a text quick prompt that copies");
    fake.chatReply = "The quick answer";
    await page.getByRole("button", { name: `${prompt.label}: ${text["tooltip.execute_clipboard"]}` }).first().click();
    await waitFor(async () => (await host.clipboard()).text === "The quick answer", { what: "the quick prompt's answer in the clipboard" });
    const quick = chatText(fake.chats().at(-1));
    assert.ok(quick.includes("text the user copied"), quick);
    assert.ok(quick.includes(prompt.prompt_text.trim()), `the quick prompt's text was not sent: ${quick}`);

    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("the window height follows the clipboard preview, the visible actions and the title bar", { timeout: 60_000 }, async () => {
    await openPanel();
    let visible = (await visibleActionIds()).length;
    const expectHeight = async (what, rule) => {
      const expected = panelHeight(rule);
      await waitFor(async () => (await mainHeight()) === expected, { what: `${what}: height ${expected}` });
    };
    await expectHeight("empty clipboard", { customTitleBar: true, previewExtra: 0, visibleActions: visible });

    // Hide all but two actions: only visible ones count.
    const actions = await host.invoke("get_actions");
    for (const a of actions.slice(2)) {
      if (!a.hidden) await host.invoke("update_action", { actionId: a.id, action: { ...a, hidden: true } });
    }
    visible = (await visibleActionIds()).length;
    assert.equal(visible, Math.min(2, actions.length));
    await expectHeight("two visible actions", { customTitleBar: true, previewExtra: 0, visibleActions: visible });

    // Text in the clipboard with the text quick-prompt rows: 70 more.
    await host.setClipboard("some copied text");
    await expectHeight("text preview with rows", { customTitleBar: true, previewExtra: 70, visibleActions: visible });
    await page.locator(".prompt-zone-top--text .history-button").waitFor();

    // Both text rows off: the preview alone, 48.
    await host.invoke("patch_settings", { patch: { show_qp_text_language: false, show_qp_text_general: false } });
    await expectHeight("text preview alone", { customTitleBar: true, previewExtra: 48, visibleActions: visible });
    await page.locator(".history-button").waitFor({ state: "detached" });

    // The system's title bar instead of the page's own.
    await host.invoke("patch_settings", { patch: { app: { ui_decorations: true } } });
    await expectHeight("system title bar", { customTitleBar: false, previewExtra: 48, visibleActions: visible });
    await waitFor(async () => (await host.window("main")).decorated === true, { what: "decorations on" });
  });

  test("a recording through the fake microphone reaches the transcription as a WAV at the configured rate", { timeout: 90_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await host.invoke("patch_settings", { patch: { audio: { sample_rate: 24000 } } });
    await openPanel();

    // The prompt bar's microphone: the transcript comes back into the prompt.
    await page.getByRole("button", { name: text["tooltip.mic_start"] }).click();
    await page.getByText(text["label.recording"]).first().waitFor();
    await sleep(2000);
    await page.getByRole("button", { name: text["tooltip.mic_stop"] }).click();
    await waitFor(() => fake.transcriptions().length === 1, { timeout: 20_000, what: "the transcription request" });
    await waitFor(async () => (await page.locator(".prompt-input").inputValue()) === "the fake transcript", {
      what: "the transcript in the prompt bar",
    });

    const request = fake.transcriptions()[0];
    assert.equal(request.form.model, "gpt-4o-transcribe");
    const wav = parseWav(request.form.file.bytes);
    assert.deepEqual(
      {
        riff: wav.riff, wave: wav.wave, fmt: wav.fmt, fmtSize: wav.fmtSize, format: wav.format, channels: wav.channels,
        sampleRate: wav.sampleRate, byteRate: wav.byteRate, blockAlign: wav.blockAlign, bits: wav.bitsPerSample, data: wav.dataTag,
      },
      { riff: "RIFF", wave: "WAVE", fmt: "fmt ", fmtSize: 16, format: 1, channels: 1, sampleRate: 24000, byteRate: 48000, blockAlign: 2, bits: 16, data: "data" },
    );
    assert.equal(wav.dataSize, wav.length - 44);
    assert.equal(wav.riffSize, 36 + wav.dataSize);
    // About two seconds and the grace period of speech, not silence.
    const seconds = wav.dataSize / 2 / 24000;
    assert.ok(seconds > 1.5 && seconds < 10, `${seconds} s recorded`);
    assert.ok(wav.rms() > 0.01, `silent recording (rms ${wav.rms()})`);

    // A speech action's copy-only button: the transcript lands in the clipboard.
    const speech = (await host.invoke("get_actions")).find(
      (a) => !a.hidden && (a.capability_requirements || []).some((r) => r.capability === "stt"),
    );
    assert.ok(speech, "a speech action among the defaults");
    if (!speech.enabled) await host.invoke("update_action", { actionId: speech.id, action: { ...speech, enabled: true } });
    {
      await card(speech.id).locator(".copy-button:not([disabled])").waitFor();
      const name = speech.custom_name || text[speech.display_key];
      fake.transcriptionReply = "the clipboard transcript";
      await card(speech.id).getByRole("button", { name: `${name}: ${text["tooltip.execute_clipboard"]}` }).click();
      await sleep(1500);
      await card(speech.id).getByRole("button", { name: text["tooltip.mic_stop"] }).click();
      await waitFor(async () => (await host.clipboard()).text === "the clipboard transcript", {
        timeout: 20_000,
        what: "the transcript in the clipboard",
      });
      assert.equal(parseWav(fake.transcriptions().at(-1).form.file.bytes).sampleRate, 24000);
    }
    assert.deepEqual(page.problems.pageErrors, []);
  });
});
