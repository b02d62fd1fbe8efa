import type { ChildPreset, Connection } from "../../store/types";

// The audio companion is the one most users want.
const RECOMMENDED_PRESET = "audio";

interface ChildPresetsProps {
  presets: ChildPreset[];
  capabilities: string[];
  parentId: string;
  connections: Connection[];
  t: (key: string) => string;
  onCreate: (preset: ChildPreset) => void;
}

export default function ChildPresets({ presets, capabilities, parentId, connections, t, onCreate }: ChildPresetsProps) {
  // The tip says the connection handles text and images: only shown when it does.
  const handlesTextAndImages = capabilities.includes("llm") && capabilities.includes("vision");
  return (
    <div className="conn-presets">
      {handlesTextAndImages && <p className="conn-hint">{t("tip.model_mapping")}</p>}
      {presets.map((preset) => {
        const exists = connections.some((c) => c.parent_id === parentId && c.model_id === preset.model_id);
        const recommended = preset.preset_id === RECOMMENDED_PRESET;
        return (
          <div
            key={preset.preset_id}
            className={`conn-preset${recommended ? " conn-preset--recommended" : ""}`}
            data-preset={preset.preset_id}
          >
            <div className="conn-preset__text">
              <span>{preset.description}</span>
              {recommended && <small className="conn-preset__recommended">Recommended</small>}
            </div>
            <button type="button" className="secondary" disabled={exists} onClick={() => onCreate(preset)}>
              {preset.label}
            </button>
          </div>
        );
      })}
    </div>
  );
}
