// Times the page's share of sending a long recording to transcribe_audio:
// turning the WAV bytes into a plain number array and serialising the call's
// arguments. Default size: 5 minutes at 48 kHz, 16-bit mono (~29 million bytes).
// Usage: node scripts/bench-audio-message.mjs [byteCount] [rounds]
import { performance } from "node:perf_hooks";

const byteCount = Number(process.argv[2] ?? 29e6);
const rounds = Number(process.argv[3] ?? 3);

const bytes = new Uint8Array(byteCount);
// Spread over 0..255 like audio, so the text form has a realistic length.
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 2654435761) >>> 24;

// How the array is built also changes how fast the engine serialises it, so both are timed per way.
const conversions = {
  "Array.from(bytes)": (b) => Array.from(b),
  "indexed loop into new Array(n)": (b) => {
    const out = new Array(b.length);
    for (let i = 0; i < b.length; i++) out[i] = b[i];
    return out;
  },
  "Array.prototype.slice.call(bytes)": (b) => Array.prototype.slice.call(b),
};

function time(fn) {
  const t0 = performance.now();
  const value = fn();
  return { ms: performance.now() - t0, value };
}

const best = (times) => Math.min(...times).toFixed(0).padStart(5);
const all = (times) => times.map((t) => t.toFixed(0)).join(", ");

console.log(`bytes: ${byteCount.toLocaleString("en")}, rounds: ${rounds}, node ${process.version}`);
for (const [name, convert] of Object.entries(conversions)) {
  const build = [];
  const stringify = [];
  let length = 0;
  for (let r = 0; r < rounds; r++) {
    const built = time(() => convert(bytes));
    const audioData = built.value;
    if (audioData.length !== byteCount || audioData[byteCount - 1] !== bytes[byteCount - 1]) {
      throw new Error(`${name} built a wrong array`);
    }
    const args = { audioData, target: "clipboard", language: "", outputLanguage: "" };
    const text = time(() => JSON.stringify(args));
    build.push(built.ms);
    stringify.push(text.ms);
    length = text.value.length;
  }
  console.log(
    `${name.padEnd(34)} build best ${best(build)} ms [${all(build)}]  ` +
      `stringify best ${best(stringify)} ms [${all(stringify)}]  message ${length.toLocaleString("en")} chars`,
  );
}
