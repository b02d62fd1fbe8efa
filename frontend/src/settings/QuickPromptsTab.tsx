// Placeholder until the tab is written.
export interface QuickPromptsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

export default function QuickPromptsTab(_props: QuickPromptsTabProps) {
  return <div className="settings-tab" />;
}
