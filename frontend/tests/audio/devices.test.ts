import { describe, expect, it } from "vitest";
import { findDevice, uniqueInputs } from "../../src/hooks/useAudioDevices";

const input = (deviceId: string, groupId: string, label: string) => ({ deviceId, groupId, label });

describe("microphone list", () => {
  it("lists a device seen twice (same group and label) once, under its first id", () => {
    const cases = [
      {
        name: "every input listed twice",
        inputs: [input("a1", "g1", "Headset"), input("b1", "g2", "Webcam"), input("a2", "g1", "Headset"), input("b2", "g2", "Webcam")],
        expected: [
          { deviceId: "a1", label: "Headset", aliases: ["a2"] },
          { deviceId: "b1", label: "Webcam", aliases: ["b2"] },
        ],
      },
      {
        name: "same name in two groups: two devices",
        inputs: [input("a", "g1", "USB Mic"), input("b", "g2", "USB Mic")],
        expected: [
          { deviceId: "a", label: "USB Mic" },
          { deviceId: "b", label: "USB Mic" },
        ],
      },
      {
        name: "one group, two names: two devices",
        inputs: [input("a", "g1", "Front"), input("b", "g1", "Rear")],
        expected: [
          { deviceId: "a", label: "Front" },
          { deviceId: "b", label: "Rear" },
        ],
      },
      {
        name: "unlabelled entries stay, numbered in list order",
        inputs: [input("a", "", ""), input("b", "", ""), input("c", "g", "Named")],
        expected: [
          { deviceId: "a", label: "Microphone 1" },
          { deviceId: "b", label: "Microphone 2" },
          { deviceId: "c", label: "Named" },
        ],
      },
    ];
    for (const c of cases) expect(uniqueInputs(c.inputs), c.name).toEqual(c.expected);
  });

  it("finds a device by its own id or by the id of a dropped duplicate", () => {
    const devices = uniqueInputs([input("a1", "g1", "Headset"), input("a2", "g1", "Headset"), input("b", "g2", "Webcam")]);
    const cases: [string | null, string | undefined][] = [
      ["a1", "a1"],
      ["a2", "a1"],
      ["b", "b"],
      ["gone", undefined],
      ["", undefined],
      [null, undefined],
    ];
    for (const [id, expected] of cases) expect(findDevice(devices, id)?.deviceId, String(id)).toBe(expected);
  });
});
