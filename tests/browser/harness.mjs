// Shared pieces of the browser tests: the test host with a fresh HOME, loopback
// fake providers and model list, Chromium through playwright-core, and small
// readers for what the backend wrote and what its doubles saw.
import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
const frontendDir = process.env.KORVALA_FRONTEND_DIR || path.join(repoRoot, "frontend");
export const chromiumPath = process.env.KORVALA_CHROMIUM || "/usr/bin/chromium";

// playwright-core lives with the front end's dev dependencies.
export function playwright() {
  const require = createRequire(path.join(frontendDir, "package.json"));
  return require("playwright-core");
}

const proxyVars = ["http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"];

// The environment without proxies: everything the tests reach is on loopback.
export function loopbackEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  for (const name of proxyVars) delete env[name];
  env.no_proxy = env.NO_PROXY = "127.0.0.1,127.0.0.2,localhost";
  return env;
}

export function tempDir(prefix = "korvala-browser-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls `probe` until it returns something truthy; throws with `what` and the
// last value seen when the time runs out.
export async function waitFor(probe, { timeout = 10_000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      const seen = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out waiting for ${what} (last: ${seen})`);
    }
    await sleep(interval);
  }
}

async function readJson(response) {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`${response.url}: not JSON (HTTP ${response.status}): ${text.slice(0, 200)}`);
  }
}

// ---------------------------------------------------------------------------
// The test host

export function testHostPath() {
  const binary = process.env.KORVALA_TEST_HOST || path.join(repoRoot, "build", "korvala-test-host");
  if (!fs.existsSync(binary)) throw new Error(`korvala-test-host not found at ${binary} (set KORVALA_TEST_HOST)`);
  return binary;
}

// Starts korvala-test-host on a free port with a fresh HOME. Options:
// secretStore ("memory" | "keyring"), caFile, modelListUrl, home (reuse a folder),
// recordingLimitBytes (the largest WAV a capture records before it ends itself).
export async function startHost(options = {}) {
  const home = options.home || tempDir("korvala-home-");
  const args = ["--port", "0", "--home", home];
  if (options.caFile) args.push("--ca-file", options.caFile);
  if (options.secretStore) args.push("--secret-store", options.secretStore);
  if (options.modelListUrl) args.push("--model-list-url", options.modelListUrl);
  if (options.recordingLimitBytes) args.push("--recording-limit-bytes", String(options.recordingLimitBytes));

  const child = spawn(testHostPath(), args, { env: loopbackEnv(), stdio: ["ignore", "pipe", "pipe"] });
  const log = [];
  const keep = (line) => {
    log.push(line);
    if (log.length > 2000) log.shift();
  };
  readline.createInterface({ input: child.stderr }).on("line", keep);
  const lines = readline.createInterface({ input: child.stdout });

  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test host did not start:\n${log.join("\n")}`)), 15_000);
    lines.on("line", (line) => {
      keep(line);
      const m = /^listening on 127\.0\.0\.1:(\d+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`test host exited (${code ?? signal}) before listening:\n${log.join("\n")}`));
    });
  });

  const base = `http://127.0.0.1:${port}`;
  const dataDir = path.join(home, ".korvala");
  const host = {
    base,
    port,
    home,
    dataDir,
    log,
    process: child,
    url: (p = "/") => base + p,

    async request(method, p, body) {
      const init = { method, headers: {} };
      if (body !== undefined) {
        init.body = JSON.stringify(body);
        init.headers["Content-Type"] = "application/json";
      }
      return readJson(await fetch(base + p, init));
    },
    get: (p) => host.request("GET", p),
    post: (p, body = {}) => host.request("POST", p, body),
    put: (p, body = {}) => host.request("PUT", p, body),

    // A command over the wire; resolves with the value, throws the error text.
    async invoke(command, args = {}) {
      const reply = await host.post(`/invoke/${command}`, args);
      if (!reply.ok) throw new Error(`${command}: ${typeof reply.error === "string" ? reply.error : JSON.stringify(reply.error)}`);
      return reply.value;
    },
    emit: (event, payload = null) => host.post("/emit", { event, payload }),

    windows: () => host.get("/windows"),
    async window(label) {
      return (await host.windows()).find((w) => w.label === label) ?? null;
    },
    clipboard: () => host.get("/test/clipboard"),
    setClipboard: (text) => host.put("/test/clipboard", { text }),
    keystrokes: () => host.get("/test/keystrokes"),
    hotkeys: () => host.get("/test/hotkeys"),
    openedUrls: () => host.get("/test/opened-urls"),
    // The in-memory microphone: what it plays from the next start on, its counters and last
    // start request; the input list (a change reaches the pages as "audio-inputs-changed").
    audioCapture: () => host.get("/test/audio-capture"),
    async setAudioCapture(settings) {
      const reply = await host.post("/test/audio-capture", settings);
      if (!reply.ok) throw new Error(`audio capture settings refused: ${reply.error}`);
    },
    async setAudioInputs(inputs) {
      const reply = await host.put("/test/audio-inputs", { inputs });
      if (!reply.ok) throw new Error(`audio inputs refused: ${reply.error}`);
    },

    // The backend's files in the temporary HOME (null while absent).
    readData(name) {
      const file = path.join(dataDir, name);
      return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, "utf8")) : null;
    },
    settingsFile: () => host.readData("settings.json"),
    actionsFile: () => host.readData("actions.json"),

    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = once(child, "exit");
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5_000);
        await exited;
        clearTimeout(timer);
      }
      if (!options.home && !process.env.KORVALA_KEEP_HOME) fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return host;
}

// ---------------------------------------------------------------------------
// Loopback servers

function listen(server, hostname) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, hostname, () => resolve(server.address().port));
  });
}

function closeServer(server) {
  server.closeAllConnections?.();
  return new Promise((resolve) => server.close(() => resolve()));
}

async function readBody(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// A certificate authority and a server certificate for 127.0.0.2 (and
// 127.0.0.1, localhost), made with the openssl command. The backend refuses
// plain HTTP and the plain loopback address for cloud providers, so fakes of
// those listen with TLS on 127.0.0.2 and the test host trusts `caFile` only.
let madeCa = null;
export function testCa() {
  if (madeCa) return madeCa;
  const dir = tempDir("korvala-ca-");
  const at = (name) => path.join(dir, name);
  fs.writeFileSync(
    at("server.ext"),
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n" +
      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.2,IP:127.0.0.1,DNS:localhost\n",
  );
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  const run = (args) => {
    const r = spawnSync("openssl", args, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`openssl ${args[0]} failed: ${r.stderr || r.error}`);
  };
  run(["req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Korvala Browser Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  run(["req", ...ec, "-keyout", at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.2"]);
  run(["x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
       "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")]);
  madeCa = { dir, caFile: at("ca.pem"), certFile: at("server.pem"), keyFile: at("server.key") };
  process.on("exit", () => fs.rmSync(dir, { recursive: true, force: true }));
  return madeCa;
}

function chatEvent(text) {
  return `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content: text } }] })}\n\n`;
}

// An OpenAI-compatible provider: POST /v1/chat/completions (streamed or not)
// and POST /v1/audio/transcriptions (multipart). Every request is recorded
// with its parsed body; `chatReply` and `transcriptionReply` say what comes back
// (a text, or a function of the recorded request returning a text or
// { status, body }).
export async function startFakeProvider({ tls = true } = {}) {
  const requests = [];
  const fake = {
    requests,
    chatReply: "The fake answer",
    transcriptionReply: "the fake transcript",
    chats: () => requests.filter((r) => r.path.endsWith("/chat/completions")),
    transcriptions: () => requests.filter((r) => r.path.endsWith("/audio/transcriptions")),
  };

  const answer = (reply, request) => (typeof reply === "function" ? reply(request) : reply);

  async function handle(req, res) {
    const raw = await readBody(req);
    const url = new URL(req.url, "http://fake");
    const request = { method: req.method, path: url.pathname, headers: req.headers, raw, json: null, form: null };
    const type = req.headers["content-type"] || "";
    try {
      if (type.startsWith("application/json")) request.json = JSON.parse(raw.toString("utf8"));
      if (type.startsWith("multipart/form-data")) {
        const form = await new Response(raw, { headers: { "content-type": type } }).formData();
        request.form = {};
        for (const [name, value] of form.entries()) {
          request.form[name] =
            typeof value === "string" ? value : { filename: value.name, type: value.type, bytes: Buffer.from(await value.arrayBuffer()) };
        }
      }
    } catch (e) {
      request.parseError = String(e);
    }
    requests.push(request);

    if (req.method === "POST" && url.pathname.endsWith("/chat/completions")) {
      const out = answer(fake.chatReply, request);
      if (typeof out === "object") return void res.writeHead(out.status, { "Content-Type": "application/json" }).end(out.body);
      if (request.json?.stream) {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        const half = Math.ceil(out.length / 2);
        return void res.end(chatEvent(out.slice(0, half)) + chatEvent(out.slice(half)) + "data: [DONE]\n\n");
      }
      const body = { id: "chatcmpl-fake", object: "chat.completion", choices: [{ index: 0, message: { role: "assistant", content: out }, finish_reason: "stop" }] };
      return void res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(body));
    }
    if (req.method === "POST" && url.pathname.endsWith("/audio/transcriptions")) {
      const out = answer(fake.transcriptionReply, request);
      if (typeof out === "object") return void res.writeHead(out.status, { "Content-Type": "application/json" }).end(out.body);
      return void res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify({ text: out }));
    }
    res.writeHead(404, { "Content-Type": "application/json" }).end(JSON.stringify({ error: { message: `no route ${url.pathname}` } }));
  }

  const onRequest = (req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) res.writeHead(500);
      res.end(String(e));
    });
  };
  let server;
  let hostname;
  if (tls) {
    const ca = testCa();
    server = https.createServer({ key: fs.readFileSync(ca.keyFile), cert: fs.readFileSync(ca.certFile) }, onRequest);
    hostname = "127.0.0.2";
    fake.caFile = ca.caFile;
  } else {
    server = http.createServer(onRequest);
    hostname = "127.0.0.1";
  }
  const port = await listen(server, hostname);
  fake.base = `${tls ? "https" : "http"}://${hostname}:${port}`;
  fake.url = `${fake.base}/v1`;
  fake.stop = () => closeServer(server);
  return fake;
}

// A list of models as the public model list serves it: enough models and
// vendors to pass the catalogue's checks, plus `extra` entries
// ({ id: "openai/my-model", input: ["text", "image"] }).
export function modelListBody(extra = []) {
  const entry = ({ id, input = ["text"], context = 128_000, maxOut = 16_000 }) => ({
    id,
    name: id,
    context_length: context,
    architecture: { input_modalities: input, output_modalities: ["text"] },
    top_provider: { max_completion_tokens: maxOut },
  });
  const base = [];
  for (let i = 1; i <= 6; i++) {
    base.push({ id: `openai/gpt-test-${i}`, input: i % 2 ? ["text", "image"] : ["text"] });
    base.push({ id: `anthropic/claude-test-${i}` });
    base.push({ id: `google/gemini-test-${i}`, input: ["text", "image", "audio"] });
    base.push({ id: `mistralai/mistral-test-${i}` });
  }
  return { data: [...base, ...extra].map(entry) };
}

// The public model list on 127.0.0.1: GET anything answers `body` (a function
// of nothing, or an object), or `{ status }` when `status` is set.
export async function startModelList(initial = modelListBody()) {
  const list = { body: initial, status: 200, requests: 0 };
  const server = http.createServer((req, res) => {
    list.requests++;
    const body = typeof list.body === "function" ? list.body() : list.body;
    res.writeHead(list.status, { "Content-Type": "application/json" }).end(JSON.stringify(body));
  });
  const port = await listen(server, "127.0.0.1");
  list.url = `http://127.0.0.1:${port}/api/v1/models`;
  list.stop = () => closeServer(server);
  return list;
}

// ---------------------------------------------------------------------------
// Backend set-up through the commands

// Creates an OpenAI connection pointing at the fake provider and stores its
// key; returns the stored connection. `capabilities` decides what it serves.
export async function addFakeConnection(host, fake, { id, capabilities = ["llm"], model = "gpt-4.1", name, defaultFor } = {}) {
  const connectionId = id || `fake-${capabilities.join("-")}`;
  const connection = {
    connection_id: connectionId,
    display_name: name || `Fake ${capabilities.join("+")}`,
    provider_id: "openai",
    capabilities,
    model_id: model,
    endpoint_url: fake.url,
    default_for: defaultFor || capabilities.filter((c) => c !== "embedding"),
  };
  await host.invoke("create_connection", { connection });
  await host.invoke("save_connection_secret", { connectionId, payload: { secret: "sk-browser-test" } });
  return connection;
}

// ---------------------------------------------------------------------------
// The session keyring (the test host with --secret-store keyring)

// Whether a Secret Service can be reached: a session bus and secret-tool.
export function keyringAvailable() {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) return false;
  return spawnSync("secret-tool", ["--version"]).error === undefined;
}

// The secret the backend stored for a connection, or null when there is none.
export function keyringSecret(connectionId, category = "api_key") {
  const r = spawnSync("secret-tool", ["lookup", "service", "Korvala", "account", `${connectionId}::${category}`], { encoding: "utf8" });
  return r.status === 0 ? r.stdout : null;
}

export function keyringClear(connectionId, category = "api_key") {
  spawnSync("secret-tool", ["clear", "service", "Korvala", "account", `${connectionId}::${category}`]);
}

// The keyring outlives a test's HOME: connection ids made with this do not
// meet those of other runs.
export function uniqueId(prefix) {
  return `${prefix}-${process.pid}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 6)}`;
}

// ---------------------------------------------------------------------------
// Chromium

export function chromiumAvailable() {
  return fs.existsSync(chromiumPath);
}

export const chromiumFlags = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-dev-shm-usage",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // Chromium would otherwise keep its own secrets in the session keyring the backend's tests use.
  "--password-store=basic",
];

// Launches headless Chromium. The pages never open a microphone: the test host's
// in-memory capture stands for it.
export async function launchBrowser() {
  return playwright().chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumFlags, env: loopbackEnv() });
}

// Opens `url` in a fresh context and collects the page's console errors,
// uncaught errors and content-security-policy violations.
export async function openPage(browser, url, { viewport = { width: 485, height: 600 }, waitUntil = "load" } = {}) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = { consoleErrors: [], pageErrors: [], cspViolations: [], console: [] };
  page.on("console", (msg) => {
    const line = `${msg.type()}: ${msg.text()}`;
    problems.console.push(line);
    if (msg.type() === "error") problems.consoleErrors.push(msg.text());
  });
  page.on("pageerror", (error) => problems.pageErrors.push(String(error)));
  await page.exposeBinding("__korvalaTestCsp", (_source, text) => problems.cspViolations.push(text));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      window.__korvalaTestCsp(`${e.violatedDirective} blocked ${e.blockedURI || "inline"} (${e.sourceFile}:${e.lineNumber})`);
    });
  });
  if (url) await page.goto(url, { waitUntil });
  page.problems = problems;
  page.closeAll = () => context.close();
  return page;
}

// ---------------------------------------------------------------------------
// Audio fixtures

// Writes a short spoken sentence as a mono 16-bit WAV (espeak-ng, else a sox
// tone) and returns its path.
export function makeSpeechWav(dir, text = "Hello from the browser test. The quick brown fox jumps over the lazy dog.") {
  const file = path.join(dir, "speech.wav");
  const espeak = spawnSync("espeak-ng", ["-w", file, text], { encoding: "utf8" });
  if (espeak.status === 0 && fs.existsSync(file) && fs.statSync(file).size > 1000) return file;
  const sox = spawnSync("sox", ["-n", "-r", "22050", "-c", "1", "-b", "16", file, "synth", "3", "sine", "440"], { encoding: "utf8" });
  if (sox.status === 0) return file;
  throw new Error(`cannot make a WAV: espeak-ng: ${espeak.stderr || espeak.error}; sox: ${sox.stderr || sox.error}`);
}

// Reads the canonical 44-byte header of a PCM WAV.
export function parseWav(bytes) {
  const b = Buffer.from(bytes);
  if (b.length < 44) throw new Error(`WAV too short: ${b.length} bytes`);
  return {
    riff: b.toString("ascii", 0, 4),
    riffSize: b.readUInt32LE(4),
    wave: b.toString("ascii", 8, 12),
    fmt: b.toString("ascii", 12, 16),
    fmtSize: b.readUInt32LE(16),
    format: b.readUInt16LE(20),
    channels: b.readUInt16LE(22),
    sampleRate: b.readUInt32LE(24),
    byteRate: b.readUInt32LE(28),
    blockAlign: b.readUInt16LE(32),
    bitsPerSample: b.readUInt16LE(34),
    dataTag: b.toString("ascii", 36, 40),
    dataSize: b.readUInt32LE(40),
    length: b.length,
    // The samples as numbers from -1 to 1.
    samples() {
      const n = Math.floor((b.length - 44) / 2);
      const out = new Float64Array(n);
      for (let i = 0; i < n; i++) out[i] = b.readInt16LE(44 + 2 * i) / 32768;
      return out;
    },
    // Root mean square of the samples, 0 to 1.
    rms() {
      let sum = 0;
      const n = Math.floor((b.length - 44) / 2);
      for (let i = 0; i < n; i++) {
        const s = b.readInt16LE(44 + 2 * i) / 32768;
        sum += s * s;
      }
      return n ? Math.sqrt(sum / n) : 0;
    },
  };
}

// ---------------------------------------------------------------------------
// The settings view

// From the panel (loaded in `page`): opens the settings through the title bar's
// settings button, then `tab` ("general", "actions", "quick_prompts",
// "connections", "history"). `text` is get_ui_text's answer.
export async function openSettingsTab(page, text, tab = "general") {
  const view = page.locator(".settings-view");
  if (!(await view.isVisible())) {
    await page.getByRole("button", { name: text["label.settings"], exact: true }).first().click();
    await view.waitFor();
  }
  const button = page.getByRole("tab", { name: text[`label.${tab}`], exact: true });
  await button.click();
  await waitFor(async () => (await button.getAttribute("aria-selected")) === "true", { what: `the ${tab} tab open` });
  return view;
}

// Counts the page's command calls in flight and adds `page.settled()`, which
// waits until none is running and none has started for `quietMs` (longer than
// the page's reload delay after a "refresh" event). The test host answers calls
// concurrently, so a reload begun before a change could otherwise land after
// the change's own answer; a test lets the page settle before its next step.
export function watchCalls(page) {
  const inFlight = new Set();
  let last = Date.now();
  const isCall = (request) => new URL(request.url()).pathname.startsWith("/invoke/");
  page.on("request", (r) => {
    if (!isCall(r)) return;
    inFlight.add(r);
    last = Date.now();
  });
  // Calls begun before the watch are not counted, and their end is ignored.
  const finished = (r) => {
    if (!inFlight.delete(r)) return;
    last = Date.now();
  };
  page.on("requestfinished", finished);
  page.on("requestfailed", finished);
  page.settled = (quietMs = 450) =>
    waitFor(() => inFlight.size === 0 && Date.now() - last >= quietMs, { interval: 50, what: "the page's calls to settle" });
  return page;
}

// A switch's input is visually hidden: the user clicks its track.
export async function clickSwitch(input) {
  await input.locator("xpath=..").locator(".toggle-switch__track").click();
}

// Answers the view's confirmation dialog (or alert) with OK and returns its message.
export async function answerModal(page, text, { accept = true } = {}) {
  const dialog = page.locator(".settings-view .modal-content[aria-modal='true']");
  await dialog.waitFor();
  const message = await dialog.locator(".modal-message").innerText();
  await dialog.getByRole("button", { name: text[accept ? "label.ok" : "label.cancel"], exact: true }).click();
  await dialog.waitFor({ state: "detached" });
  return message;
}

// Whether a keyring case may run: true with a Secret Service; otherwise the test
// is skipped, or fails where the run must not skip (CI, KORVALA_REQUIRE_BROWSER).
export function keyringOrSkip(t) {
  if (keyringAvailable()) return true;
  if (process.env.CI || process.env.KORVALA_REQUIRE_BROWSER) {
    throw new Error("no Secret Service session (DBUS_SESSION_BUS_ADDRESS, secret-tool) for the keyring store");
  }
  t.skip("no D-Bus session with a Secret Service");
  return false;
}
