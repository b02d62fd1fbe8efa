import { fillText } from "../../lib/text";
import type { Connection } from "../../store/types";
import { capabilityLabel, connectionName } from "./connectionRules";
import { MoveButtons } from "../../components/MoveButtons";

interface ConnectionListProps {
  connections: Connection[];
  t: (key: string) => string;
  // Position among the top-level connections, for the move buttons.
  topLevelIds: string[];
  onToggleDefault: (connection: Connection, capability: string) => void;
  onMove: (id: string, delta: -1 | 1) => void;
  onEdit: (connection: Connection) => void;
  onDelete: (connection: Connection) => void;
}

export default function ConnectionList(props: ConnectionListProps) {
  const { connections, t, topLevelIds } = props;

  if (connections.length === 0) return <p className="conn-list__empty">{t("label.no_connections")}</p>;

  return (
    <ol className="conn-list">
      {connections.map((c, index) => {
        const name = connectionName(c);
        const isChild = !!c.parent_id;
        const parent = isChild ? connections.find((p) => p.connection_id === c.parent_id) : undefined;
        const place = topLevelIds.indexOf(c.connection_id);
        const defaults = c.default_for ?? [];
        return (
          <li
            key={c.connection_id}
            className={`conn-card${isChild ? " conn-card--child" : ""}`}
            data-connection-id={c.connection_id}
            aria-label={name}
          >
            <div className="conn-card__head">
              <span className="conn-card__badge">{index + 1}</span>
              <div className="conn-card__texts">
                <div className="conn-card__name">{name}</div>
                <div className="conn-card__meta">{c.model_id ? `${c.provider_id} • ${c.model_id}` : c.provider_id}</div>
                {isChild && (
                  <div className="conn-card__child-of">
                    {fillText(t("label.child_of"), "{parent_name}", connectionName(parent, c.parent_id ?? ""))}
                  </div>
                )}
              </div>
            </div>
            <div className="conn-card__chips">
              {(c.capabilities ?? []).map((cap) => {
                const label = capabilityLabel(cap, t);
                const isDefault = defaults.includes(cap);
                const tip = fillText(t(isDefault ? "tooltip.unset_default_for" : "tooltip.set_default_for"), "{0}", label);
                return (
                  <span key={cap} className="conn-chip" data-capability={cap}>
                    <button
                      type="button"
                      className={`conn-chip__star${isDefault ? " conn-chip__star--on" : ""}`}
                      title={tip}
                      aria-label={tip}
                      aria-pressed={isDefault}
                      onClick={() => props.onToggleDefault(c, cap)}
                    >
                      {isDefault ? "★" : "☆"}
                    </button>
                    <span className="conn-chip__label">{label}</span>
                  </span>
                );
              })}
            </div>
            <div className="conn-card__buttons">
              {!isChild && (
                <MoveButtons
                  t={t}
                  upDisabled={place <= 0}
                  downDisabled={place < 0 || place >= topLevelIds.length - 1}
                  onMove={(delta) => props.onMove(c.connection_id, delta)}
                />
              )}
              <button type="button" className="secondary" onClick={() => props.onEdit(c)}>
                {t("label.edit")}
              </button>
              <button type="button" className="danger" onClick={() => props.onDelete(c)}>
                {t("label.delete")}
              </button>
            </div>
          </li>
        );
      })}
    </ol>
  );
}
