import type { Action, ActiveDefaults, Connection } from "../../store/types";
import { fillText } from "../../lib/text";
import {
  CONNECTION_CHOICES,
  connectionLabel,
  defaultConnectionName,
  requiredCapabilities,
  type ConnectionMember,
} from "./actionModel";

interface ConnectionChoicesProps {
  action: Action;
  connections: Connection[];
  activeDefaults: ActiveDefaults;
  t: (key: string) => string;
  onChange: (member: ConnectionMember, connectionId: string | null) => void;
}

// One select per capability the action can route; vision is offered to every action
// that needs any connection at all.
export default function ConnectionChoices({ action, connections, activeDefaults, t, onChange }: ConnectionChoicesProps) {
  const required = requiredCapabilities(action);
  if (required.length === 0) return null;
  const rows = CONNECTION_CHOICES.map((choice) => ({
    ...choice,
    offering: connections.filter((c) => (c.capabilities ?? []).includes(choice.capability)),
  })).filter(
    (row) => row.offering.length > 0 && (row.capability === "vision" || required.includes(row.capability)),
  );
  if (rows.length === 0) return null;
  return (
    <div className="action-card__connections">
      {rows.map((row) => (
        <div key={row.member} className="action-card__connection">
          <span>{t(row.label)}</span>
          <select
            aria-label={t(row.label)}
            value={action[row.member] ?? ""}
            onChange={(e) => onChange(row.member, e.target.value === "" ? null : e.target.value)}
          >
            <option value="">
              {fillText(
                t("label.default_connection"),
                "{name}",
                defaultConnectionName(row.capability, activeDefaults, connections, t),
              )}
            </option>
            {row.offering.map((c) => (
              <option key={c.connection_id} value={c.connection_id}>
                {connectionLabel(c)}
              </option>
            ))}
          </select>
        </div>
      ))}
    </div>
  );
}
