// The main panel in Chromium against the test host, with a loopback fake
// provider behind the connections and the host's in-memory microphone.
import assert from "node:assert/strict";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";

import {
  addFakeConnection,
  launchBrowser,
  openPage,
  parseWav,
  sleep,
  startFakeProvider,
  startHost,
  openSettingsTab,
  testCa,
  waitFor,
  watchCalls,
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
  let fake;
  let host;
  let page;
  let text;

  before(async () => {
    browser = await launchBrowser();
    fake = await startFakeProvider();
  });
  after(async () => {
    await browser?.close();
    await fake?.stop();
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
    await page.locator(".main-panel").waitFor({ timeout: 60_000 });
    return page;
  }

  const visibleActionIds = async () => (await host.invoke("get_actions")).filter((a) => !a.hidden).map((a) => a.id);
  const mainHeight = async () => (await host.window("main"))?.height;
  const card = (id) => page.locator(`.panel-action[data-action-id="${id}"]`);

  test("starts, hands the splash over and shows the lists", { timeout: 180_000 }, async () => {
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

  test("a burst of refresh events reloads the lists once, after the last", { timeout: 180_000 }, async () => {
    watchCalls(await openPanel());
    const loads = [];
    page.on("request", (r) => {
      const m = /\/invoke\/(get_actions|get_history)$/.exec(new URL(r.url()).pathname);
      if (m) loads.push({ command: m[1], at: Date.now() });
    });
    // Warm up until the page's event stream carries a refresh, then let every
    // reload of the warm-up finish.
    await waitFor(async () => {
      await host.emit("refresh", "");
      return loads.length > 0;
    }, { interval: 500, what: "a reload after a refresh event" });
    // A second warm-up event may still have its reload pending behind the
    // page's wait: hold until no reload has come for a while.
    let seen = -1;
    while (seen !== loads.length) {
      seen = loads.length;
      await sleep(1000);
      await page.settled();
    }

    // Three events that the host sends back to back: separate calls could be
    // spread past the page's wait on a busy machine.
    loads.length = 0;
    const burst = Date.now();
    await host.post("/emit", { event: "refresh", payload: "", count: 3 });
    await sleep(1500);
    assert.deepEqual(loads.map((l) => l.command).sort(), ["get_actions", "get_history"]);
    assert.ok(loads[0].at - burst >= 250, `reload ${loads[0].at - burst} ms after the events`);

    // A change in the backend reaches the cards through its own refresh.
    const [first] = await host.invoke("get_actions");
    await host.invoke("update_action", { actionId: first.id, action: { ...first, custom_name: "Renamed by the test" } });
    await card(first.id).getByText("Renamed by the test").waitFor();
  });

  test("an action run and a quick prompt run land in the clipboard or are pasted", { timeout: 240_000 }, async () => {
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

  test("the window height follows the clipboard preview, the visible actions and the title bar", { timeout: 180_000 }, async () => {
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

  // Positive-going zero crossings per second: the tone's frequency.
  function toneFrequency(wav) {
    const samples = wav.samples();
    let crossings = 0;
    for (let i = 1; i < samples.length; i++) if (samples[i - 1] < 0 && samples[i] >= 0) crossings++;
    return crossings / (samples.length / wav.sampleRate);
  }

  const micButton = () => page.getByRole("button", { name: text["tooltip.mic_start"] });
  const stopButton = () => page.getByRole("button", { name: text["tooltip.mic_stop"] }).first();

  // A prompt-bar recording of about `ms`; resolves once its transcription request arrived.
  async function recordFromPromptBar(ms) {
    const before = fake.transcriptions().length;
    await micButton().click();
    await page.getByText(text["label.recording"]).first().waitFor();
    await sleep(ms);
    await stopButton().click();
    await waitFor(() => fake.transcriptions().length === before + 1, { timeout: 20_000, what: "the transcription request" });
    await micButton().waitFor();
    return fake.transcriptions().at(-1);
  }

  // The capture ran and was let go: every start was stopped.
  async function expectCaptureReleased(what) {
    await waitFor(async () => {
      const c = await host.audioCapture();
      return !c.running && c.starts === c.stops;
    }, { what: `${what}: the capture released` });
  }

  test("a recording of the in-memory microphone reaches the transcription as a WAV at the configured rate", { timeout: 240_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await host.invoke("patch_settings", { patch: { audio: { sample_rate: 24000 } } });
    await host.setAudioCapture({ mode: "tone", hz: 440, amplitude: 0.5 });
    await openPanel();

    // The prompt bar's microphone: the transcript comes back into the prompt.
    const request = await recordFromPromptBar(2000);
    await waitFor(async () => (await page.locator(".prompt-input").inputValue()) === "the fake transcript", {
      what: "the transcript in the prompt bar",
    });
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
    // About two seconds and the grace period of the tone, at the rate the header names.
    const seconds = wav.dataSize / 2 / 24000;
    assert.ok(seconds > 1.5 && seconds < 10, `${seconds} s recorded`);
    assert.ok(Math.abs(wav.rms() - 0.5 / Math.SQRT2) < 0.03, `rms ${wav.rms()} of a half-scale tone`);
    assert.ok(Math.abs(toneFrequency(wav) - 440) < 5, `a ${toneFrequency(wav)} Hz tone`);
    const capture = await host.audioCapture();
    assert.deepEqual([capture.lastRequest.deviceId, capture.lastRequest.sampleRate], [null, 24000]);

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
    await expectCaptureReleased("after both recordings");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("time spent paused is not in the recording", { timeout: 240_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await openPanel();
    const started = Date.now();
    await micButton().click();
    await page.getByText(text["label.recording"]).first().waitFor();
    await sleep(1000);
    await page.getByRole("button", { name: text["tooltip.mic_pause"] }).click();
    await page.getByText(text["label.paused"]).first().waitFor();
    const pausedAt = Date.now();
    await sleep(2500);
    const resumedAt = Date.now();
    await page.getByRole("button", { name: text["tooltip.mic_resume"] }).click();
    await page.getByText(text["label.recording"]).first().waitFor();
    await sleep(1000);
    const before = fake.transcriptions().length;
    await stopButton().click();
    await waitFor(() => fake.transcriptions().length === before + 1, { timeout: 20_000, what: "the transcription request" });
    const elapsed = (Date.now() - started) / 1000;
    const paused = (resumedAt - pausedAt) / 1000;
    const wav = parseWav(fake.transcriptions().at(-1).form.file.bytes);
    const seconds = wav.dataSize / 2 / wav.sampleRate;
    // Recorded: about 1 s, 1 s and the grace; with the pause kept it would be 2.5 s more.
    assert.ok(seconds > 2 && seconds < elapsed - paused + 0.5, `${seconds} s recorded in ${elapsed} s with ${paused} s paused`);
    await expectCaptureReleased("after a paused recording");
  });

  test("a recording uses the chosen microphone while it is listed, else the default input", { timeout: 300_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    const builtin = { id: "alsa_input.pci-0000_00_1f.3.analog-stereo", label: "Built-in Audio Analog Stereo" };
    const headset = { id: "alsa_input.usb-Headset-00.mono-fallback", label: "USB Headset Mono" };
    await host.setAudioInputs([builtin]);
    await openPanel();
    watchCalls(page);

    // The settings list follows an input plugged in and out while it is shown.
    await openSettingsTab(page, text, "general");
    const select = page.locator(".mic-device-select");
    assert.equal(await select.count(), 0, "one input: no choice");
    await host.setAudioInputs([builtin, headset]);
    await select.waitFor();
    const options = () => select.locator("option").evaluateAll((els) => els.map((o) => [o.value, o.textContent]));
    assert.deepEqual(await options(), [["", text["label.default_microphone"]], [builtin.id, builtin.label], [headset.id, headset.label]]);
    await host.setAudioInputs([builtin]);
    await select.waitFor({ state: "detached" });
    await host.setAudioInputs([builtin, headset]);
    await select.waitFor();

    await select.selectOption(headset.id);
    await waitFor(() => host.settingsFile()?.preferred_microphone_id === headset.id, { what: "the choice saved" });
    await page.getByRole("button", { name: text["label.back"], exact: true }).click();
    await page.settled();
    await recordFromPromptBar(500);
    assert.equal((await host.audioCapture()).lastRequest.deviceId, headset.id, "listed: the chosen input");

    // Unplugged: the default input, without an error.
    await host.setAudioInputs([builtin]);
    await page.settled();
    await recordFromPromptBar(500);
    assert.equal((await host.audioCapture()).lastRequest.deviceId, null, "unplugged: the default input");
    assert.equal(await page.locator(".recording-error").count(), 0, "no microphone error");
    assert.equal(host.settingsFile()?.preferred_microphone_id, headset.id, "the choice is kept for when it is back");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("hotkey dictations in a row, with panel recordings between them, each reach the transcription", { timeout: 300_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await openPanel();
    watchCalls(page);
    const speech = (await host.invoke("get_actions")).find((a) => (a.capability_requirements || []).some((r) => r.capability === "stt"));
    const press = (mode) =>
      host.emit("start-recording", { action_id: speech.id, execution_mode: mode, cursor_x: 300, cursor_y: 200 });

    let replies = 0;
    fake.transcriptionReply = () => `dictation ${++replies}`;
    const dictate = async (mode) => {
      const before = fake.transcriptions().length;
      const pastes = (await host.keystrokes()).filter((k) => k === "paste").length;
      await press(mode);
      await waitFor(async () => (await host.audioCapture()).running, { what: "the capture running" });
      // The hotkey path gets the main window out of the way; the capture goes on regardless.
      await waitFor(async () => (await host.window("main")).minimized, { what: "the main window minimised" });
      await sleep(1000);
      await press(mode);
      await waitFor(() => fake.transcriptions().length === before + 1, { timeout: 20_000, what: "the dictation's transcription" });
      if (mode === "paste") {
        await waitFor(async () => (await host.keystrokes()).filter((k) => k === "paste").length === pastes + 1, { what: "the paste" });
      } else {
        const expected = `dictation ${replies}`;
        await waitFor(async () => (await host.clipboard()).text === expected, { what: `"${expected}" in the clipboard` });
      }
      await expectCaptureReleased(`dictation ${replies}`);
      await page.locator(".main-panel").waitFor();
      await waitFor(() => page.evaluate(() => !document.querySelector(".recording-status")), { what: "the page idle again" });
    };

    await dictate("paste");
    await dictate("paste");
    await dictate("clipboard");
    await recordFromPromptBar(800);
    await dictate("paste");
    await recordFromPromptBar(800);
    await dictate("clipboard");

    assert.equal(fake.transcriptions().length, 7);
    for (const request of fake.transcriptions()) {
      const wav = parseWav(request.form.file.bytes);
      assert.ok(wav.dataSize / 2 / wav.sampleRate > 1, "each WAV holds the recording");
    }
    assert.equal(await page.locator(".recording-error").count(), 0);
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("a capture that ends by itself, a silent one and a refused start", { timeout: 300_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await openPanel();
    const error = page.locator(".recording-error");

    // The sound server goes away after 1.5 s: what was captured is sent without a stop press.
    await host.setAudioCapture({ mode: "tone", endAfterSeconds: 1.5 });
    await micButton().click();
    await waitFor(() => fake.transcriptions().length === 1, { timeout: 20_000, what: "the transcription of what was captured" });
    await waitFor(async () => (await page.locator(".prompt-input").inputValue()) === "the fake transcript", { what: "the transcript" });
    const wav = parseWav(fake.transcriptions()[0].form.file.bytes);
    const seconds = wav.dataSize / 2 / wav.sampleRate;
    assert.ok(seconds > 1.3 && seconds < 1.7, `${seconds} s captured before the end`);
    assert.equal(await error.count(), 0);
    await host.setAudioCapture({ endAfterSeconds: null });

    // Only exact zeros: nothing is sent, the transcription failure shows.
    await host.setAudioCapture({ mode: "silence" });
    await micButton().click();
    await page.getByText(text["label.recording"]).first().waitFor();
    await sleep(800);
    await stopButton().click();
    await error.getByText(text["error.transcription_failed"]).waitFor();
    assert.equal(fake.transcriptions().length, 1, "nothing sent for a silent recording");

    // No microphone: the start fails with the microphone error and the page stays idle.
    await host.setAudioCapture({ mode: "fail_at_start" });
    await micButton().click();
    await error.getByText(text["error.mic_access"]).waitFor();
    await micButton().waitFor();

    // The server is back: the next press records.
    await host.setAudioCapture({ mode: "tone" });
    await recordFromPromptBar(800);
    assert.equal(fake.transcriptions().length, 2);
    await expectCaptureReleased("after the failures");
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("a dictation that reaches the size a transcription takes ends itself and is sent", { timeout: 240_000 }, async () => {
    // 1.5 s at 16 kHz, where the program's own limit is 100 MiB.
    const limit = 44 + 2 * 24_000;
    await host.stop();
    host = await startHost({ caFile: testCa().caFile, recordingLimitBytes: limit });
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    await host.invoke("patch_settings", { patch: { audio: { sample_rate: 16000 } } });
    await openPanel();
    const speech = (await host.invoke("get_actions")).find((a) => (a.capability_requirements || []).some((r) => r.capability === "stt"));
    fake.transcriptionReply = "the long dictation";

    // One press and no second one: the capture ends at the limit and what was recorded goes out.
    await host.emit("start-recording", { action_id: speech.id, execution_mode: "clipboard", cursor_x: 300, cursor_y: 200 });
    await waitFor(() => fake.transcriptions().length === 1, { timeout: 20_000, what: "the transcription of the recording at the limit" });
    await waitFor(async () => (await host.clipboard()).text === "the long dictation", { what: "the transcript in the clipboard" });
    const wav = parseWav(fake.transcriptions()[0].form.file.bytes);
    assert.equal(wav.length, limit, "the WAV fills the limit exactly");
    assert.equal(wav.dataSize, limit - 44);
    assert.ok(Math.abs(wav.rms() - 0.5 / Math.SQRT2) < 0.03, `rms ${wav.rms()}: the tone throughout`);
    assert.ok(host.log.some((line) => line.includes("[capture] the recording reached")), "the end is logged");
    await expectCaptureReleased("at the limit");
    await waitFor(async () => !(await host.window("recording-overlay"))?.visible, { what: "the overlay put away" });
    await waitFor(() => page.evaluate(() => !document.querySelector(".recording-status")), { what: "the page idle again" });
    assert.equal(await page.locator(".recording-error").count(), 0);
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("Ctrl+Enter, Send and copy-only run the first text action, never a speech action", { timeout: 240_000 }, async () => {
    const needs = (a, cap) => (a.capability_requirements || []).some((r) => r.capability === cap);
    const runnable = (a) => a.enabled && !a.hidden && a.mode === "ai_transform";
    await addFakeConnection(host, fake, { id: "fake-llm", capabilities: ["llm"] });
    await host.setClipboard("text the user copied");
    await openPanel();
    watchCalls(page);
    const prompt = page.locator(".prompt-input");
    const bar = page.locator(".prompt-input-bar");

    const cases = [
      {
        name: "shipped catalogue, a text connection only: Ctrl+Enter",
        prepare: async () => {},
        trigger: () => prompt.press("Control+Enter"),
        pasted: true,
      },
      {
        name: "speech action enabled first, a speech connection too: Send",
        prepare: async (actions) => {
          await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
          const speech = actions.find((a) => needs(a, "stt"));
          if (!speech.enabled) await host.invoke("update_action", { actionId: speech.id, action: { ...speech, enabled: true } });
          const order = [speech.id, ...actions.filter((a) => a.id !== speech.id).map((a) => a.id)];
          await host.invoke("reorder_actions", { order });
        },
        trigger: () => bar.getByRole("button", { name: text["tooltip.execute_paste"] }).click(),
        pasted: true,
      },
      {
        name: "the first text action hidden: copy-only",
        prepare: async (actions) => {
          const first = actions.find((a) => runnable(a) && !needs(a, "stt"));
          await host.invoke("update_action", { actionId: first.id, action: { ...first, hidden: true } });
        },
        trigger: () => bar.getByRole("button", { name: text["tooltip.execute_clipboard"] }).click(),
        pasted: false,
      },
    ];
    for (const [i, c] of cases.entries()) {
      await page.settled();
      await c.prepare(await host.invoke("get_actions"));
      const actions = await host.invoke("get_actions");
      // The page shows the changed catalogue before the trigger.
      const shown = actions.filter((a) => !a.hidden).map((a) => a.id);
      await waitFor(async () => {
        const cards = await page.locator(".panel-action").evaluateAll((els) => els.map((el) => el.dataset.actionId));
        return JSON.stringify(cards) === JSON.stringify(shown);
      }, { what: `${c.name}: the cards` });
      await page.settled();
      // Each case has an enabled speech action before the expected one, so the old rule would pick it.
      const first = actions.find(runnable);
      assert.ok(first && needs(first, "stt"), `${c.name}: the first runnable action is ${first?.id}`);
      const expected = actions.find((a) => runnable(a) && !needs(a, "stt"));
      assert.ok(expected, c.name);

      await host.post("/window/main/show");
      await host.setClipboard("text the user copied");
      const chats = fake.chats().length;
      const pastes = (await host.keystrokes()).filter((k) => k === "paste").length;
      fake.chatReply = `answer ${i}`;
      await prompt.fill(`prompt ${i}`);
      await c.trigger();
      const [entry] = await waitFor(async () => {
        const history = await host.invoke("get_history");
        return history.length > i ? history : null;
      }, { what: `${c.name}: a history entry` });
      assert.equal(entry.action_id, expected.id, c.name);
      assert.equal(fake.chats().length, chats + 1, c.name);
      assert.ok(chatText(fake.chats().at(-1)).includes(`prompt ${i}`), c.name);
      assert.equal(fake.transcriptions().length, 0, c.name);
      if (c.pasted) {
        await waitFor(async () => (await host.keystrokes()).filter((k) => k === "paste").length === pastes + 1, { what: `${c.name}: pasted` });
      } else {
        await waitFor(async () => (await host.clipboard()).text === `answer ${i}`, { what: `${c.name}: the answer copied` });
      }
      assert.equal(await page.locator(".action-toast").count(), 0, c.name);
    }
    assert.deepEqual(page.problems.pageErrors, []);
  });

  test("the error line and the toast stay inside the window when the panel is scrolled", { timeout: 240_000 }, async () => {
    await addFakeConnection(host, fake, { id: "fake-llm", capabilities: ["llm"] });
    await addFakeConnection(host, fake, { id: "fake-stt", capabilities: ["stt"], model: "gpt-4o-transcribe" });
    // Text with its quick-prompt rows: the tallest panel, whose content is taller than the window.
    await host.setClipboard("text the user copied");
    // No microphone: starting a recording fails with the error line.
    await host.setAudioCapture({ mode: "fail_at_start" });
    await openPanel();
    watchCalls(page);
    await page.locator(".prompt-zone-top--text").waitFor();
    await page.settled();
    const { height } = await host.window("main");
    await page.setViewportSize({ width: 485, height });
    const content = page.locator(".panel-content");
    const scrollable = await content.evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.ok(scrollable > 0, `the panel's content fits its ${height} px window`);

    const scrollTo = (where) => content.evaluate((el, w) => { el.scrollTop = w === "top" ? 0 : el.scrollHeight; }, where);
    // Its whole box inside the window, and drawn on top there.
    const insideWindow = (locator) =>
      locator.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { top: r.top, bottom: r.bottom, height: window.innerHeight, onTop: el.contains(hit) };
      });
    const expectInside = async (locator, what) => {
      for (const where of ["bottom", "top", "bottom"]) {
        await scrollTo(where);
        const box = await insideWindow(locator);
        assert.ok(box.top >= 0 && box.bottom <= box.height && box.onTop, `${what}, scrolled to the ${where}: ${JSON.stringify(box)}`);
      }
    };

    const actions = await host.invoke("get_actions");
    const needs = (a, cap) => (a.capability_requirements || []).some((r) => r.capability === cap);
    const visible = actions.filter((a) => !a.hidden);
    const last = visible.filter((a) => a.enabled && !needs(a, "stt")).at(-1);
    const speech = visible.find((a) => a.enabled && needs(a, "stt"));
    assert.ok(last && speech);

    // A failing run from the bottom of the list: the toast.
    fake.chatReply = () => ({ status: 500, body: JSON.stringify({ error: { message: "the fake provider failed" } }) });
    await scrollTo("bottom");
    const name = last.custom_name || text[last.display_key];
    await card(last.id).getByRole("button", { name: `${name}: ${text["tooltip.execute_clipboard"]}` }).click();
    const toast = page.locator(".action-toast");
    await toast.waitFor();
    await expectInside(toast, "the toast");

    // A recording that cannot open the microphone: the error line, with the toast still there.
    await scrollTo("bottom");
    const speechName = speech.custom_name || text[speech.display_key];
    await card(speech.id).getByRole("button", { name: `${speechName}: ${text["tooltip.execute_clipboard"]}` }).click();
    const error = page.locator(".recording-error");
    await error.getByText(text["error.mic_access"]).waitFor();
    await expectInside(error, "the error line");
    await expectInside(toast, "the toast below the error line");
  });
});
