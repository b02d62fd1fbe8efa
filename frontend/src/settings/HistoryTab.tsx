// Placeholder until the tab is written.
export interface HistoryTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

export default function HistoryTab(_props: HistoryTabProps) {
  return <div className="settings-tab" />;
}
