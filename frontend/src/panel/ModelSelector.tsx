import { useRef, useState } from "react";
import { backendApi } from "../api/backendApi";
import { fillText } from "../lib/text";
import { useClickOutside } from "../hooks/useClickOutside";
import { useApp } from "../store/AppContext";
import type { RoutingDefaults } from "../store/types";
import { CAPABILITY_LABEL_KEY, ROUTING_KEY, capabilityForPreview, modelCandidates } from "./derive";

export function ModelSelector() {
  const { state, dispatch, t } = useApp();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  useClickOutside([root], () => setOpen(false), open);

  const capability = capabilityForPreview(state.clipboardPreview);
  const candidates = modelCandidates(state.connections, capability);
  const currentId = state.activeDefaults[capability];
  const current = candidates.find((c) => c.connection.connection_id === currentId);

  const choose = (connectionId: string) => {
    const settings = state.settings;
    if (settings) {
      const routing: RoutingDefaults = { ...(settings.routing_defaults ?? {}), [ROUTING_KEY[capability]]: connectionId };
      dispatch({ type: "UPDATE_SETTINGS", payload: { ...settings, routing_defaults: routing } });
      backendApi.updateSettings({ routing_defaults: routing }).catch(() => {});
    }
    setOpen(false);
  };

  const tooltip = current ? current.name : t("label.select_model");
  return (
    <div className="model-selector" ref={root}>
      <button
        type="button"
        className="model-selector__trigger"
        title={tooltip}
        aria-label={tooltip}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="model-selector__badge">{current ? current.number : "?"}</span>
      </button>
      {open && (
        <div className="model-selector__dropdown" role="listbox">
          {candidates.length === 0 ? (
            <div className="model-selector__empty">
              {fillText(t("label.no_connections_for"), "{cap}", t(CAPABILITY_LABEL_KEY[capability]))}
            </div>
          ) : (
            candidates.map((c) => {
              const active = c.connection.connection_id === currentId;
              return (
                <button
                  type="button"
                  role="option"
                  aria-selected={active}
                  key={c.connection.connection_id}
                  className={`model-selector__option${active ? " model-selector__option--active" : ""}`}
                  onClick={() => choose(c.connection.connection_id)}
                >
                  <span className="model-selector__badge">{c.number}</span>
                  <span className="model-selector__name">{c.name}</span>
                  {active && (
                    <span className="model-selector__check" aria-hidden="true">
                      ✓
                    </span>
                  )}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
