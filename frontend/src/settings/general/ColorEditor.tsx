import { useLayoutEffect, useRef, useState } from "react";
import { HexColorPicker } from "react-colorful";
import { useClickOutside } from "../../hooks/useClickOutside";
import { useApp } from "../../store/AppContext";
import {
  DEFAULT_COLOR,
  SLIDER_MAX,
  colorToSlider,
  parseHexInput,
  sliderToColor,
} from "./colorSlider";
import { usePendingValue } from "./usePendingValue";

export type ColorMember = "ui_color" | "ui_text_color" | "ui_box_color";

const TARGETS: { member: ColorMember; label: string }[] = [
  { member: "ui_color", label: "label.background_color" },
  { member: "ui_text_color", label: "label.text_color" },
  { member: "ui_box_color", label: "label.box_color" },
];

export default function ColorEditor({ apply }: { apply: (member: ColorMember, color: string) => Promise<void> }) {
  const { state, t } = useApp();
  const [member, setMember] = useState<ColorMember>("ui_color");
  const [hover, setHover] = useState<string | null>(null);
  const [editingHex, setEditingHex] = useState(false);
  const [hexDraft, setHexDraft] = useState("");
  const [pickerOpen, setPickerOpen] = useState(false);
  const hexDone = useRef(false);
  const popover = useRef<HTMLDivElement>(null);
  const swatch = useRef<HTMLButtonElement>(null);
  useClickOutside([popover, swatch], () => setPickerOpen(false), pickerOpen);
  // Below the swatch when it fits in the visible content area, else above it.
  const [pickerAbove, setPickerAbove] = useState(false);
  useLayoutEffect(() => {
    if (!pickerOpen) {
      setPickerAbove(false);
      return;
    }
    const anchor = swatch.current;
    const box = popover.current;
    if (!anchor || !box) return;
    const area = anchor.closest(".settings-content");
    const visible = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    const at = anchor.getBoundingClientRect();
    const height = box.getBoundingClientRect().height;
    const gap = box.offsetTop - anchor.offsetHeight;
    const roomBelow = visible.bottom - at.bottom - gap;
    const roomAbove = at.top - visible.top - gap;
    setPickerAbove(roomBelow < height && roomAbove > roomBelow);
  }, [pickerOpen]);

  const raw = state.settings?.app?.[member];
  const stored = typeof raw === "string" && raw !== "" ? raw : null;
  const shown = hover ?? stored ?? DEFAULT_COLOR;
  const [sliderValue, trackSlider] = usePendingValue(colorToSlider(stored));

  const choose = (next: ColorMember) => {
    setMember(next);
    setHover(null);
    setEditingHex(false);
  };

  const openHex = () => {
    hexDone.current = false;
    setHexDraft(shown);
    setEditingHex(true);
  };

  // Enter and leaving the field both end the edit; only the first one counts.
  const finishHex = (commit: boolean) => {
    if (hexDone.current) return;
    hexDone.current = true;
    setEditingHex(false);
    if (!commit) return;
    const color = parseHexInput(hexDraft);
    if (color) void apply(member, color);
  };

  const hoverAt = (e: React.MouseEvent<HTMLInputElement>) => {
    if (e.buttons !== 0) return;
    const rect = e.currentTarget.getBoundingClientRect();
    if (rect.width <= 0) return;
    const share = Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
    setHover(sliderToColor(Math.round(share * SLIDER_MAX)));
  };

  return (
    <div className="color-editor">
      <div className="color-editor-header">
        <div className="settings-row-title">{t("label.accent_color")}</div>
        <div className="segmented" role="group">
          {TARGETS.map((target) => (
            <button
              key={target.member}
              type="button"
              className={`segmented-option${member === target.member ? " segmented-option--active" : ""}`}
              aria-pressed={member === target.member}
              onClick={() => choose(target.member)}
            >
              {t(target.label)}
            </button>
          ))}
        </div>
      </div>
      <div className="color-editor-value">
        <div className="color-swatch-anchor">
          <button
            ref={swatch}
            type="button"
            className="color-swatch"
            aria-label={t("label.accent_color")}
            style={{ background: shown }}
            onClick={() => setPickerOpen((open) => !open)}
          />
          {pickerOpen && (
            <div
              ref={popover}
              className={`color-picker-popover${pickerAbove ? " color-picker-popover--above" : ""}`}
              data-testid="color-picker-popover"
            >
              <HexColorPicker color={stored ?? DEFAULT_COLOR} onChange={(color) => void apply(member, color)} />
            </div>
          )}
        </div>
        {editingHex ? (
          <input
            className="color-hex-input"
            aria-label="hex"
            autoFocus
            maxLength={7}
            value={hexDraft}
            onChange={(e) => setHexDraft(e.target.value)}
            onBlur={() => finishHex(true)}
            onKeyDown={(e) => {
              if (e.key === "Enter") finishHex(true);
              else if (e.key === "Escape") finishHex(false);
            }}
          />
        ) : (
          <button type="button" className="color-hex-text" onClick={openHex}>
            {shown.toUpperCase()}
          </button>
        )}
      </div>
      <input
        type="range"
        className="color-slider"
        aria-label={t(TARGETS.find((x) => x.member === member)!.label)}
        min={0}
        max={SLIDER_MAX}
        step={1}
        value={sliderValue}
        style={{ "--thumb-color": stored ?? DEFAULT_COLOR } as React.CSSProperties}
        onChange={(e) => {
          const value = Number(e.target.value);
          trackSlider(value, apply(member, sliderToColor(value)));
        }}
        onMouseMove={hoverAt}
        onMouseLeave={() => setHover(null)}
      />
    </div>
  );
}
