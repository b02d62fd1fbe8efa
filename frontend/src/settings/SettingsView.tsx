// Placeholder until the settings frame is written.
export type SettingsTab = "general" | "actions" | "quick_prompts" | "connections" | "history";

export interface SettingsViewProps {
  initialTab: SettingsTab;
  onBack: () => void;
  onTabChange: (tab: SettingsTab) => void;
  onHeightChange: (height: number) => void;
}

export default function SettingsView(props: SettingsViewProps) {
  return (
    <div className="settings-view">
      <button className="secondary" onClick={props.onBack}>
        Back
      </button>
    </div>
  );
}
