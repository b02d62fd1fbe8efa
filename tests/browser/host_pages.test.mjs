// The pages served by the test host, with the bridge, in Chromium.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { launchBrowser, openPage, startHost, waitFor } from "./harness.mjs";

describe("pages from the test host", () => {
  let browser;
  let host;

  before(async () => {
    browser = await launchBrowser();
    host = await startHost();
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test("the start page and the splash page load with the bridge, without errors or policy violations", async () => {
    const cases = [
      { path: "/", label: "main" },
      { path: "/index.html", label: "main" },
      { path: "/splash.html", label: "splashscreen" },
    ];
    for (const c of cases) {
      const page = await openPage(browser, host.url(c.path));
      try {
        // The event stream stays open, so the network never idles: "load" is the mark.
        assert.equal(await page.evaluate(() => document.readyState), "complete", c.path);
        const bridge = await page.evaluate(() => ({
          present: typeof window.__KORVALA__ === "object",
          label: window.__KORVALA__?.window?.label,
          title: document.title,
          text: document.body.innerText,
        }));
        assert.ok(bridge.present, `${c.path}: no bridge object`);
        assert.equal(bridge.label, c.label, c.path);
        assert.equal(bridge.title, "Korvala", c.path);
        assert.match(bridge.text, /Korvala/, `${c.path}: the page shows nothing of its own`);
        // Let late scripts (start-up calls, event stream) run before judging.
        await page.waitForTimeout(500);
        assert.deepEqual(page.problems.cspViolations, [], `${c.path}: policy violations`);
        assert.deepEqual(page.problems.pageErrors, [], `${c.path}: uncaught errors`);
        assert.deepEqual(page.problems.consoleErrors, [], `${c.path}: console errors`);
      } finally {
        await page.closeAll();
      }
    }
  });

  test("every page is served with the content security policy", async () => {
    for (const p of ["/", "/splash.html", "/overlay.html"]) {
      const response = await fetch(host.url(p));
      assert.equal(response.status, 200, p);
      const policy = response.headers.get("content-security-policy") || "";
      assert.match(policy, /script-src 'self'/, p);
      assert.match(policy, /object-src 'none'/, p);
      assert.match(await response.text(), /<script src="\/__korvala\/bridge\.js"><\/script>/, p);
    }
  });

  test("a command called through the page's bridge returns the backend's reply or its error text", async () => {
    const page = await openPage(browser, host.url("/"));
    try {
      const health = await page.evaluate(() => window.__KORVALA__.invoke("get_health"));
      assert.equal(health.status, "ok");
      assert.match(health.version, /^\d+\.\d+\.\d+$/);

      const refused = await page.evaluate(() =>
        window.__KORVALA__.invoke("no_such_command").then(
          () => "resolved",
          (error) => String(error),
        ),
      );
      assert.equal(refused, "Command no_such_command not found");
    } finally {
      await page.closeAll();
    }
  });

  test("an event emitted to the windows reaches a page listener, once per emit", async () => {
    const page = await openPage(browser, host.url("/"));
    try {
      await page.evaluate(() => {
        window.__seen = [];
        return window.__KORVALA__.listen("browser-test-ping", (e) => window.__seen.push(e));
      });
      // The page's event stream may still be connecting: repeat until one arrives.
      await waitFor(
        async () => {
          await host.emit("browser-test-ping", { n: 1, text: "grüße" });
          return (await page.evaluate(() => window.__seen.length)) > 0;
        },
        { interval: 300, what: "the event in the page" },
      );
      const seen = await page.evaluate(() => window.__seen[0]);
      assert.deepEqual(seen, { event: "browser-test-ping", payload: { n: 1, text: "grüße" } });

      // A page's own emit goes through the host to every window, itself included.
      const before = await page.evaluate(() => window.__seen.length);
      await page.evaluate(() => window.__KORVALA__.emit("browser-test-ping", "from the page"));
      await waitFor(() => page.evaluate((n) => window.__seen.length > n, before), { what: "the page's own event" });
      assert.equal(await page.evaluate(() => window.__seen.at(-1).payload), "from the page");
    } finally {
      await page.closeAll();
    }
  });

  test("the page's URL opener reaches the opener for allowed links and refuses others", async () => {
    const page = await openPage(browser, host.url("/"));
    try {
      const results = await page.evaluate(async () => {
        const out = {};
        for (const url of ["https://127.0.0.1/help", "mailto:someone@localhost", "file:///etc/passwd", "javascript:alert(1)"]) {
          out[url] = await window.__KORVALA__.openUrl(url).then(
            () => "opened",
            (e) => `refused: ${e}`,
          );
        }
        return out;
      });
      assert.equal(results["https://127.0.0.1/help"], "opened");
      assert.equal(results["mailto:someone@localhost"], "opened");
      assert.match(results["file:///etc/passwd"], /^refused/);
      assert.match(results["javascript:alert(1)"], /^refused/);
      assert.deepEqual(await host.openedUrls(), ["https://127.0.0.1/help", "mailto:someone@localhost"]);
    } finally {
      await page.closeAll();
    }
  });
});
