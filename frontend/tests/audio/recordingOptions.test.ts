import { describe, expect, it } from "vitest";
import {
  audioConstraints,
  sampleRateOf,
  transcriptionLanguages,
} from "../../src/audio/recordingOptions";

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

describe("microphone constraints", () => {
  const devices = [
    { deviceId: "builtin", label: "Built-in" },
    { deviceId: "usb-1", label: "USB", aliases: ["usb-1-again"] },
  ];

  it("applies the audio settings over the defaults and names the preferred microphone only while it is listed", () => {
    const defaults = { noiseSuppression: false, echoCancellation: false, autoGainControl: true };
    const cases: { name: string; settings: Record<string, unknown> | null; preferred?: string | null; expected: object }[] = [
      { name: "no section", settings: null, expected: defaults },
      { name: "empty section", settings: {}, expected: defaults },
      {
        name: "all switches flipped",
        settings: { noise_suppression: true, echo_cancellation: true, auto_gain_control: false },
        expected: { noiseSuppression: true, echoCancellation: true, autoGainControl: false },
      },
      { name: "null keys fall back", settings: { auto_gain_control: null }, expected: defaults },
      {
        name: "preferred and plugged in",
        settings: {},
        preferred: "usb-1",
        expected: { ...defaults, deviceId: { exact: "usb-1" } },
      },
      {
        name: "preferred id of a duplicate listing",
        settings: {},
        preferred: "usb-1-again",
        expected: { ...defaults, deviceId: { exact: "usb-1" } },
      },
      { name: "preferred but unplugged", settings: {}, preferred: "usb-2", expected: defaults },
      { name: "no preference", settings: {}, preferred: "", expected: defaults },
      { name: "preference cleared", settings: {}, preferred: null, expected: defaults },
      // The id belongs to the top level of the settings, never to their audio section.
      { name: "id inside the audio section", settings: { preferred_microphone_id: "usb-1" }, expected: defaults },
    ];
    for (const c of cases) {
      expect(audioConstraints(c.settings, c.preferred, devices), c.name).toEqual(c.expected);
    }
  });

  it("uses 16000 Hz unless the settings give a usable rate", () => {
    const cases: [Record<string, unknown> | null, number][] = [
      [null, 16000],
      [{}, 16000],
      [{ sample_rate: 44100 }, 44100],
      [{ sample_rate: 0 }, 16000],
      [{ sample_rate: "8000" }, 16000],
    ];
    for (const [settings, rate] of cases) expect(sampleRateOf(settings), JSON.stringify(settings)).toBe(rate);
  });
});
