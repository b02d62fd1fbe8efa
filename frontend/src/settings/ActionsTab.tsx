// Placeholder until the tab is written.
export interface ActionsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

export default function ActionsTab(_props: ActionsTabProps) {
  return <div className="settings-tab" />;
}
