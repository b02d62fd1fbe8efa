import { useCallback, useMemo } from "react";
import { backendApi } from "../api/backendApi";
import { useReorder } from "../hooks/useReorder";
import { logError } from "../lib/logError";
import { fillText } from "../lib/text";
import { useApp } from "../store/AppContext";
import type { Connection } from "../store/types";
import ConnectionForm from "./connections/ConnectionForm";
import ConnectionList from "./connections/ConnectionList";
import { childrenOf, connectionName } from "./connections/connectionRules";
import { useConnectionForm } from "./connections/useConnectionForm";
import { useModelCatalogRefresh } from "./connections/useModelCatalogRefresh";
import "./connections/connections.css";

export interface ConnectionsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

const fallbackAlert = (message: string) => window.alert(message);
const fallbackConfirm = (message: string, action: () => void) => {
  if (window.confirm(message)) action();
};

export default function ConnectionsTab({ alert = fallbackAlert, confirm = fallbackConfirm }: ConnectionsTabProps) {
  const { state, refreshData, t } = useApp();
  const { connections, providers } = state;

  const api = useConnectionForm({ connections, providers, t, refreshData, alert });
  const { refreshing, refresh } = useModelCatalogRefresh({ refreshData, alert, t });

  // Only top-level connections move; the backend keeps each one's children right after it.
  const topLevel = useMemo(() => connections.filter((c) => !c.parent_id), [connections]);
  const topLevelIds = useMemo(() => topLevel.map((c) => c.connection_id), [topLevel]);
  const { handleMove } = useReorder(topLevel, "connection_id", backendApi.reorderConnections, refreshData);
  const move = useCallback(
    (id: string, delta: -1 | 1) => {
      handleMove(id, delta).catch((e) => logError("Failed to reorder connections", e));
    },
    [handleMove],
  );

  const askDelete = (connection: Connection) => {
    const children = childrenOf(connections, connection.connection_id).length;
    const message =
      !connection.parent_id && children > 0
        ? fillText(t("confirm.delete_parent"), "{count}", String(children))
        : fillText(t("confirm.delete_conn"), "{id}", connectionName(connection));
    confirm(message, () => void api.deleteConnection(connection));
  };

  return (
    <div className="settings-tab connections-tab">
      <h3 className="connections-tab__heading">{t("label.active_connections")}</h3>
      <ConnectionList
        connections={connections}
        t={t}
        topLevelIds={topLevelIds}
        onToggleDefault={(c, cap) => void api.toggleCardDefault(c, cap)}
        onMove={move}
        onEdit={api.startEdit}
        onDelete={askDelete}
      />
      <ConnectionForm
        api={api}
        connections={connections}
        providers={providers}
        refreshing={refreshing}
        onRefresh={() => void refresh(false)}
        t={t}
      />
    </div>
  );
}
