import { useLayoutEffect, useRef, useState } from "react";
import { appWindow } from "../api/bridge";
import { useModal } from "../components/Modal";
import { logError } from "../lib/logError";
import { themeStyle } from "../lib/theme";
import { useApp } from "../store/AppContext";
import ActionsTab from "./ActionsTab";
import ConnectionsTab from "./ConnectionsTab";
import GeneralTab from "./GeneralTab";
import HistoryTab from "./HistoryTab";
import QuickPromptsTab from "./QuickPromptsTab";
import "./settings.css";

export type SettingsTab = "general" | "actions" | "quick_prompts" | "connections" | "history";

export interface SettingsViewProps {
  initialTab: SettingsTab;
  onBack: () => void;
  onTabChange: (tab: SettingsTab) => void;
  onHeightChange: (height: number) => void;
}

export const SETTINGS_TABS: SettingsTab[] = ["general", "actions", "quick_prompts", "connections", "history"];

// Room below the content so its last row never touches the window's edge.
const MEASURE_MARGIN = 20;

// The height the view wants so that the open tab fits without scrolling: what the
// header, tabs and footer take, plus the content's full height.
export function desiredHeight(root: HTMLElement, content: HTMLElement): number {
  return root.offsetHeight - content.clientHeight + content.scrollHeight + MEASURE_MARGIN;
}

export default function SettingsView({ initialTab = "general", onBack, onTabChange, onHeightChange }: SettingsViewProps) {
  const { state, t } = useApp();
  const [tab, setTab] = useState<SettingsTab>(initialTab);
  const { modal, alert, confirm } = useModal();
  const root = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const reportHeight = useRef(onHeightChange);
  reportHeight.current = onHeightChange;

  useLayoutEffect(() => {
    if (root.current && content.current) reportHeight.current(desiredHeight(root.current, content.current));
  }, [tab]);

  const open = (next: SettingsTab) => {
    setTab(next);
    onTabChange(next);
  };

  const startDrag = (e: React.MouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    try {
      void appWindow()
        .startDragging()
        .catch((err) => logError("Failed to start dragging", err));
    } catch (err) {
      logError("Failed to start dragging", err);
    }
  };

  return (
    <div ref={root} className="settings-view glass-pane" style={themeStyle(state.settings?.app)}>
      <div className="settings-header" data-drag-region onMouseDown={startDrag}>
        <button type="button" className="secondary settings-back" onClick={onBack}>
          {t("label.back")}
        </button>
        <h2 className="settings-title">{t("label.settings")}</h2>
      </div>
      <div className="settings-tabs" role="tablist">
        {SETTINGS_TABS.map((name) => (
          <button
            key={name}
            type="button"
            role="tab"
            aria-selected={tab === name}
            className={`settings-tab-button${tab === name ? " settings-tab-button--active" : ""}`}
            onClick={() => open(name)}
          >
            {t(`label.${name}`)}
          </button>
        ))}
      </div>
      <div ref={content} className="settings-content">
        {tab === "general" && <GeneralTab alert={alert} confirm={confirm} />}
        {tab === "actions" && <ActionsTab alert={alert} confirm={confirm} />}
        {tab === "quick_prompts" && <QuickPromptsTab confirm={confirm} />}
        {tab === "connections" && <ConnectionsTab alert={alert} confirm={confirm} />}
        {tab === "history" && <HistoryTab />}
      </div>
      <footer className="settings-footer">
        <div>{`${t("app.name")} v${t("app.version")} — ${t("app.author")}`}</div>
        <div>{t("app.copyright")}</div>
      </footer>
      {modal}
    </div>
  );
}
