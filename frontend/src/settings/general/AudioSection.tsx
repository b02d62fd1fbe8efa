import ToggleSwitch from "../../components/ToggleSwitch";
import { findDevice, useAudioDevices, type AudioSwitch } from "../../hooks/useAudioDevices";
import { fillText } from "../../lib/text";
import { useApp } from "../../store/AppContext";
import { AUDIO_DEFAULTS, audioPatch, type AudioMember, type SaveSettings } from "./patches";

export const SAMPLE_RATES = [16000, 24000, 32000, 48000] as const;

const SWITCHES: { member: AudioSwitch; label: string }[] = [
  { member: "noise_suppression", label: "label.noise_suppression" },
  { member: "echo_cancellation", label: "label.echo_cancellation" },
  { member: "auto_gain_control", label: "label.auto_gain_control" },
];

export default function AudioSection({ save }: { save: SaveSettings }) {
  const { state, t } = useApp();
  const { devices, available } = useAudioDevices();
  const audio = { ...AUDIO_DEFAULTS, ...(state.settings?.audio ?? {}) } as Record<AudioMember, unknown>;
  // A stored microphone that is not plugged in records from the default input, and shows so.
  const microphone = findDevice(devices, state.settings?.preferred_microphone_id)?.deviceId ?? "";

  return (
    <section className="settings-section">
      <h3 className="settings-section-title">{t("label.audio_settings")}</h3>
      {devices.length > 1 && (
        <div className="settings-row">
          <div className="settings-row-title">{t("label.microphone")}</div>
          <select
            className="mic-device-select"
            aria-label={t("label.microphone")}
            value={microphone}
            onChange={(e) => save({ preferred_microphone_id: e.target.value === "" ? null : e.target.value })}
          >
            <option value="">{t("label.default_microphone")}</option>
            {devices.map((d) => (
              <option key={d.deviceId} value={d.deviceId}>
                {d.label}
              </option>
            ))}
          </select>
        </div>
      )}
      <div className="settings-row">
        <div className="settings-row-text">
          <div className="settings-row-title">{t("label.audio_sample_rate")}</div>
          <div className="settings-row-desc">{t("label.audio_sample_rate_desc")}</div>
        </div>
        <select
          className="sample-rate-select"
          aria-label={t("label.audio_sample_rate")}
          value={String(audio.sample_rate ?? 16000)}
          onChange={(e) => {
            const rate = Number(e.target.value);
            void save((s) => audioPatch(s, "sample_rate", rate));
          }}
        >
          {SAMPLE_RATES.map((rate) => (
            <option key={rate} value={rate}>
              {fillText(
                t(rate === 16000 ? "label.audio_sample_rate_recommended" : "label.audio_sample_rate_option"),
                "{rate}",
                String(rate),
              )}
            </option>
          ))}
        </select>
      </div>
      {SWITCHES.map(({ member, label }) => {
        // The shell cannot apply this switch here: drawn off whatever is stored (it does
        // nothing), marked so, and a click changes nothing; the stored value stays.
        const unavailable = available[member] === false;
        return (
          <div className="settings-row" key={member}>
            <div className="settings-row-text">
              <div className="settings-row-title">{t(label)}</div>
              <div className="settings-row-desc">{t(`${label}_desc`)}</div>
              {unavailable && <div className="settings-row-desc audio-switch-unavailable">{t("label.not_available_here")}</div>}
            </div>
            <ToggleSwitch
              aria-label={t(label)}
              checked={!unavailable && audio[member] === true}
              disabled={unavailable}
              onChange={(checked) => {
                if (!unavailable) void save((s) => audioPatch(s, member, checked));
              }}
            />
          </div>
        );
      })}
    </section>
  );
}
