import { describe, expect, it } from "vitest";
import { captureDeviceId, transcriptionLanguages } from "../../src/audio/recordingOptions";

describe("languages sent with a transcription", () => {
  it("drops 'all' as input and sends an output language only when it differs", () => {
    const cases = [
      { input: "all", output: "de", language: "", outputLanguage: "de" },
      { input: "de", output: "de", language: "de", outputLanguage: "" },
      { input: "de", output: "en", language: "de", outputLanguage: "en" },
      { input: "fr", output: "", language: "fr", outputLanguage: "" },
      { input: "all", output: "all", language: "", outputLanguage: "" },
    ];
    for (const c of cases) {
      expect(transcriptionLanguages(c.input, c.output), `${c.input}/${c.output}`).toEqual({
        language: c.language,
        outputLanguage: c.outputLanguage,
      });
    }
  });
});

describe("the input a capture asks for", () => {
  it("names the preferred microphone only while it is listed, else the default input", () => {
    const devices = [
      { deviceId: "alsa_input.builtin", label: "Built-in" },
      { deviceId: "alsa_input.usb", label: "USB" },
    ];
    const cases: [string | null | undefined, string | null][] = [
      ["alsa_input.usb", "alsa_input.usb"],
      ["alsa_input.unplugged", null],
      ["", null],
      [null, null],
      [undefined, null],
    ];
    for (const [preferred, expected] of cases) expect(captureDeviceId(preferred, devices), String(preferred)).toBe(expected);
    expect(captureDeviceId("alsa_input.usb", [])).toBeNull();
  });
});
