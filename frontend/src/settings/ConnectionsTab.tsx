// Placeholder until the tab is written.
export interface ConnectionsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

export default function ConnectionsTab(_props: ConnectionsTabProps) {
  return <div className="settings-tab" />;
}
