import ToggleSwitch from "../../components/ToggleSwitch";
import { useApp } from "../../store/AppContext";
import ColorEditor from "./ColorEditor";
import { opacityToTransparency, transparencyToOpacity } from "./colorSlider";
import { appPatch, type SaveSettings } from "./patches";
import { usePendingValue } from "./usePendingValue";

export const WINDOW_MODES = [
  { value: "always_taskbar", label: "label.wm_always_taskbar" },
  { value: "usually_taskbar", label: "label.wm_usually_taskbar" },
  { value: "usually_tray", label: "label.wm_usually_tray" },
  { value: "always_tray", label: "label.wm_always_tray" },
] as const;

export default function AppearanceSection({ save }: { save: SaveSettings }) {
  const { state, t } = useApp();
  const app = state.settings?.app ?? {};
  const mode = typeof app.window_mode === "string" && app.window_mode !== "" ? app.window_mode : "usually_tray";
  const closeOnX = app.close_on_x === true;
  const [transparency, trackTransparency] = usePendingValue(opacityToTransparency(app.ui_opacity));

  return (
    <section className="settings-section">
      <h3 className="settings-section-title">{t("label.appearance")}</h3>

      <div className="settings-row settings-row--stacked">
        <div className="settings-row-text">
          <div className="settings-row-title">{t("label.window_mode")}</div>
          <div className="settings-row-desc">{t("label.window_mode_desc")}</div>
        </div>
        <select
          className="window-mode-select"
          aria-label={t("label.window_mode")}
          value={mode}
          onChange={(e) => {
            const next = e.target.value;
            void save((s) => appPatch(s, "window_mode", next));
          }}
        >
          {WINDOW_MODES.map((m) => (
            <option key={m.value} value={m.value}>
              {t(m.label)}
            </option>
          ))}
        </select>
        {mode === "always_tray" && <p className="settings-warning">{t("warn.always_tray")}</p>}
      </div>

      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-title">{t("label.close_on_x")}</div>
          <div className="settings-row-desc">{t(closeOnX ? "label.close_on_x_desc" : "label.close_on_x_desc_off")}</div>
        </div>
        <ToggleSwitch
          aria-label={t("label.close_on_x")}
          checked={closeOnX}
          onChange={(checked) => save((s) => appPatch(s, "close_on_x", checked))}
        />
      </div>

      <div className="settings-row">
        <div className="settings-row-title">{t("label.window_decorations")}</div>
        <ToggleSwitch
          aria-label={t("label.window_decorations")}
          checked={app.ui_decorations === true}
          onChange={(checked) => save((s) => appPatch(s, "ui_decorations", checked))}
        />
      </div>

      <div className="settings-row settings-row--stacked">
        <div className="settings-row-title">
          {t("label.window_transparency")} <span className="transparency-value">{`${transparency}%`}</span>
        </div>
        <input
          type="range"
          className="transparency-slider"
          aria-label={t("label.window_transparency")}
          min={0}
          max={100}
          step={5}
          value={transparency}
          onChange={(e) => {
            const value = Number(e.target.value);
            trackTransparency(value, save((s) => appPatch(s, "ui_opacity", transparencyToOpacity(value))));
          }}
        />
      </div>

      <ColorEditor apply={(member, color) => save((s) => appPatch(s, member, color))} />
    </section>
  );
}
