import ToggleSwitch from "../../components/ToggleSwitch";
import { fillText } from "../../lib/text";
import { FORM_CAPABILITIES, capabilityLabel } from "./connectionRules";

interface CapabilityRowsProps {
  capabilities: string[];
  defaultFor: string[];
  otherHas: (capability: string) => boolean;
  t: (key: string) => string;
  onToggle: (capability: string, on: boolean) => void;
  onStar: (capability: string) => void;
}

// Speech and images need models made for them; the hint says so.
const HINTED = ["stt", "vision"];

export default function CapabilityRows({ capabilities, defaultFor, otherHas, t, onToggle, onStar }: CapabilityRowsProps) {
  return (
    <div className="conn-capabilities">
      {FORM_CAPABILITIES.map((cap) => {
        const label = capabilityLabel(cap, t);
        const selected = capabilities.includes(cap);
        const isDefault = defaultFor.includes(cap);
        const tip = t(isDefault ? "tooltip.is_default" : "tooltip.set_default");
        return (
          <div key={cap} className="conn-capability" role="group" aria-label={label} data-capability={cap}>
            <div className="conn-capability__row">
              <span className="conn-capability__label">{label}</span>
              {selected && (
                <button
                  type="button"
                  className={`star-btn${isDefault ? " star-btn--active" : ""}`}
                  title={tip}
                  aria-label={tip}
                  aria-pressed={isDefault}
                  disabled={!otherHas(cap)}
                  onClick={() => onStar(cap)}
                >
                  {isDefault ? "★" : "☆"}
                </button>
              )}
              <ToggleSwitch checked={selected} onChange={(on) => onToggle(cap, on)} aria-label={label} />
            </div>
            {selected && HINTED.includes(cap) && (
              <p className="conn-hint">{fillText(t("hint.capability_model"), "{capability}", label)}</p>
            )}
          </div>
        );
      })}
    </div>
  );
}
