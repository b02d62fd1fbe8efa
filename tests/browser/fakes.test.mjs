// The loopback fakes and the keyring that the browser tests stand on, checked
// against the backend through the test host's command wire alone.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import {
  addFakeConnection,
  keyringAvailable,
  keyringClear,
  keyringSecret,
  modelListBody,
  startFakeProvider,
  startHost,
  startModelList,
  testCa,
  uniqueId,
} from "./harness.mjs";

const mustRun = Boolean(process.env.CI || process.env.KORVALA_REQUIRE_BROWSER);

describe("fakes behind the browser tests", () => {
  let fake;
  before(async () => {
    fake = await startFakeProvider();
  });
  after(async () => {
    await fake?.stop();
  });

  test("an action runs against the TLS fake provider with the stored key", { timeout: 120_000 }, async () => {
    const host = await startHost({ caFile: testCa().caFile });
    try {
      await addFakeConnection(host, fake, { id: "fake-llm", capabilities: ["llm"] });
      await host.setClipboard("copied words");
      const action = (await host.invoke("get_actions")).find((a) =>
        (a.capability_requirements || []).some((r) => r.capability === "llm"),
      );
      fake.chatReply = "streamed answer";
      const reply = await host.invoke("execute_action", { actionId: action.id, request: { prompt: "", paste: false } });
      assert.deepEqual(reply, { result: "streamed answer" });
      assert.equal((await host.clipboard()).text, "streamed answer");
      const request = fake.chats().at(-1);
      assert.equal(request.headers.authorization, "Bearer sk-browser-test");
      assert.equal(request.json.model, "gpt-4.1");
      assert.match(JSON.stringify(request.json.messages), /copied words/);
      // The key is in the secret store, never in the settings file.
      assert.ok(!JSON.stringify(host.settingsFile()).includes("sk-browser-test"));
    } finally {
      await host.stop();
    }
  });

  test("the catalogue refreshes from the fake public model list, and reports its failure", { timeout: 120_000 }, async () => {
    const list = await startModelList(modelListBody([{ id: "openai/gpt-browser-extra", input: ["text", "image"], context: 999_999 }]));
    const host = await startHost({ modelListUrl: list.url });
    try {
      const ok = await host.invoke("refresh_model_catalog");
      assert.equal(ok.status, "ok", JSON.stringify(ok));
      assert.ok(ok.providers_updated >= 3);
      const saved = host.readData("model_catalog.json");
      assert.deepEqual(saved.providers.openai.llm[0].model_id, "gpt-browser-extra");
      assert.equal(list.requests, 1);

      list.status = 503;
      const failed = await host.invoke("refresh_model_catalog");
      assert.equal(failed.status, "error");
      assert.match(failed.message, /HTTP 503/);
      assert.deepEqual(host.readData("model_catalog.json"), saved, "a failed refresh keeps the file");
    } finally {
      await host.stop();
      await list.stop();
    }
  });

  test("with the keyring store, a connection key lives in the session keyring only", { timeout: 120_000 }, async (t) => {
    if (!keyringAvailable()) {
      if (mustRun) assert.fail("no Secret Service session (DBUS_SESSION_BUS_ADDRESS, secret-tool) for the keyring store");
      t.skip("no D-Bus session with a Secret Service");
      return;
    }
    const host = await startHost({ secretStore: "keyring", caFile: testCa().caFile });
    const id = uniqueId("browser-keyring");
    try {
      await addFakeConnection(host, fake, { id, capabilities: ["llm"] });
      assert.equal(keyringSecret(id), "sk-browser-test");
      const listed = (await host.invoke("get_connections")).find((c) => c.connection_id === id);
      assert.equal(listed.has_secret, true);
      assert.ok(!JSON.stringify(host.settingsFile()).includes("sk-browser-test"));

      await host.invoke("delete_connection", { connectionId: id });
      assert.equal(keyringSecret(id), null);
    } finally {
      keyringClear(id);
      await host.stop();
    }
  });
});
