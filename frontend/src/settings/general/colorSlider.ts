// The colour slider runs 0..1000: greys from black to white over 0..250, then the
// fully saturated hues from red round to red again over 251..1000.

export const SLIDER_MAX = 1000;
export const GREY_END = 250;
const HUE_START = 251;
const HUE_SPAN = 749;
// Where the slider sits for a colour it cannot place.
export const SLIDER_FALLBACK = 30;
export const DEFAULT_COLOR = "#1e2026";

const hex2 = (n: number) => n.toString(16).padStart(2, "0");
const clampByte = (n: number) => Math.min(255, Math.max(0, n));

export function sliderToColor(v: number): string {
  if (v <= GREY_END) {
    const g = Math.round((v / GREY_END) * 255);
    return `#${hex2(g)}${hex2(g)}${hex2(g)}`;
  }
  const h = ((v - HUE_START) / HUE_SPAN) * 360;
  const s = 1;
  const l = 0.5;
  const a = s * Math.min(l, 1 - l);
  const channel = (n: number) => {
    const k = (n + h / 30) % 12;
    return clampByte(Math.round((l - a * Math.max(Math.min(k - 3, 9 - k, 1), -1)) * 255));
  };
  return `#${hex2(channel(0))}${hex2(channel(8))}${hex2(channel(4))}`;
}

function channels(color: string): [number, number, number] | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})/i.exec(color);
  if (!m) return null;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

export function colorToSlider(color: string | null | undefined): number {
  if (!color || color.length < 7) return SLIDER_FALLBACK;
  const rgb = channels(color);
  if (!rgb) return SLIDER_FALLBACK;
  const [r, g, b] = rgb;
  if (Math.abs(r - g) <= 15 && Math.abs(g - b) <= 15 && Math.abs(r - b) <= 15) {
    return Math.round(((r + g + b) / 3 / 255) * GREY_END);
  }
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const delta = max - min;
  let hue: number;
  if (max === r) hue = (((g - b) / delta + 6) % 6) * 60;
  else if (max === g) hue = ((b - r) / delta + 2) * 60;
  else hue = ((r - g) / delta + 4) * 60;
  return Math.round(HUE_START + (hue / 360) * HUE_SPAN);
}

// What the hex field accepts: six hex digits, with or without "#"; stored in lower case.
export function parseHexInput(text: string): string | null {
  let value = text.trim();
  if (!value.startsWith("#")) value = `#${value}`;
  return /^#[0-9a-fA-F]{6}$/.test(value) ? value.toLowerCase() : null;
}

// Transparency is shown in whole percent; the setting holds opacity.
export function opacityToTransparency(opacity: number | null | undefined): number {
  const o = typeof opacity === "number" ? opacity : 1;
  return Math.round((1 - o) * 100);
}

export function transparencyToOpacity(percent: number): number {
  return (100 - percent) / 100;
}
