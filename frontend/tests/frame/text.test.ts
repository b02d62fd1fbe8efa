import { describe, expect, it } from "vitest";
import { fillText, lookupText, splitAtPlaceholder } from "../../src/lib/text";

describe("UI text lookup", () => {
  const catalogue = { "label.ok": "OK", "label.blank": "" };
  it.each([
    { key: "label.ok", text: "OK" },
    { key: "label.missing", text: "label.missing" },
    { key: "label.blank", text: "label.blank" },
    { key: "Label.ok", text: "Label.ok" },
    { key: "toString", text: "toString" },
  ])("$key -> $text", ({ key, text }) => {
    expect(lookupText(catalogue, key)).toBe(text);
  });
});

describe("placeholder filling", () => {
  it.each([
    { text: 'Language code "{code}" already exists.', value: "de", out: 'Language code "de" already exists.' },
    { text: "{code} and {code}", value: "x", out: "x and {code}" },
    { text: "no placeholder", value: "x", out: "no placeholder" },
    { text: "cost {code}", value: "$& $1 $$", out: "cost $& $1 $$" },
  ])("$text with $value", ({ text, value, out }) => {
    expect(fillText(text, "{code}", value)).toBe(out);
  });

  it("splits a text at its link placeholder", () => {
    expect(splitAtPlaceholder("Create an API Key at {url}", "{url}")).toEqual(["Create an API Key at ", ""]);
    expect(splitAtPlaceholder("no link", "{url}")).toBeNull();
  });
});
