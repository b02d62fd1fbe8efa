import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { backendApi } from "../api/backendApi";
import { useAudioRecording } from "../audio/useAudioRecording";
import Splash from "../components/Splash";
import { useAudioDevices } from "../hooks/useAudioDevices";
import { useSettingsUpdater } from "../hooks/useSettingsUpdater";
import { errorMessage, logError } from "../lib/logError";
import { themeStyle } from "../lib/theme";
import { WINDOW_WIDTH, windowHeight } from "../lib/windowSize";
import SettingsView, { type SettingsTab } from "../settings/SettingsView";
import { useApp } from "../store/AppContext";
import type { Connection } from "../store/types";
import { ActionCard } from "./ActionCard";
import {
  actionCardState,
  audioModeConnection,
  canRunQuickPrompts,
  defaultAction,
  leftClickLanguage,
  quickPromptGroups,
  rightClickLanguage,
  rowsShown,
  visibleActions,
  type Languages,
} from "./derive";
import { PromptBar } from "./PromptBar";
import { CustomTitleBar, PanelHeader } from "./TitleBar";
import { TopZone } from "./TopZone";
import { useSplashHandOver, useWindowState } from "./useWindowEffects";
import {
  DEFAULT_WINDOW_MODE,
  callWindow,
  closeMainWindow,
  minimiseMainWindow,
  prepareForOutput,
} from "./windowActions";
import "./panel.css";

export const TOAST_MS = 20000;

interface ActionErrorDetail {
  message?: string;
  action_id?: string;
  category?: string;
}

export default function MainPanel() {
  const { state, refreshData, t } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const { settings, status, activeDefaults, clipboardPreview } = state;
  const app = settings?.app;

  const [promptText, setPromptText] = useState("");
  const [settingsTab, setSettingsTab] = useState<SettingsTab | false>(false);
  const [settingsHeight, setSettingsHeight] = useState(0);
  const [executing, setExecuting] = useState(false);
  const [toast, setToast] = useState<string | null>(null);
  const [languages, setLanguages] = useState<Languages>({ input: "", output: "" });

  const windowMode = app?.window_mode ?? DEFAULT_WINDOW_MODE;
  const closeOnX = app?.close_on_x ?? false;
  const decorations = app?.ui_decorations ?? false;

  // Order matters: the hand-over's size call must precede the sizing below.
  useSplashHandOver(settings !== null);
  useWindowState(windowMode, closeOnX, decorations);

  const groups = useMemo(() => quickPromptGroups(settings), [settings]);
  const rows = rowsShown(settings, clipboardPreview, groups);
  const visible = useMemo(() => visibleActions(state.actions), [state.actions]);

  useEffect(() => {
    if (!settings) return;
    const height = windowHeight({
      settingsOpen: settingsTab !== false,
      settingsHeight,
      customTitleBar: !decorations,
      preview: clipboardPreview,
      anyTextRowShown: rows.anyText,
      visibleActionCount: visible.length,
    });
    callWindow((w) => w.setSize(WINDOW_WIDTH, height)).catch((e) => logError("Failed to resize window", e));
  }, [
    settings !== null,
    settingsTab,
    settingsHeight,
    visible.length,
    clipboardPreview,
    settings?.quick_prompts,
    settings?.show_qp_image,
    settings?.show_qp_text_language,
    settings?.show_qp_text_general,
    decorations,
  ]);

  // Toasts: each new one gets the full time.
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((message: string) => {
    if (toastTimer.current) clearTimeout(toastTimer.current);
    setToast(message);
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast(null);
    }, TOAST_MS);
  }, []);
  useEffect(
    () => () => {
      if (toastTimer.current) clearTimeout(toastTimer.current);
    },
    [],
  );

  const tRef = useRef(t);
  tRef.current = t;
  useEffect(() => {
    const onActionError = (event: Event) => {
      const detail = (event as CustomEvent<ActionErrorDetail | null>).detail;
      showToast(detail?.message || tRef.current("error.provider_unavailable"));
    };
    window.addEventListener("action-error", onActionError);
    return () => window.removeEventListener("action-error", onActionError);
  }, [showToast]);

  // Speech languages: the input starts at the first entry; the output follows the setting.
  const sttLanguages = settings?.stt_languages ?? [];
  const firstLanguage = sttLanguages[0]?.code;
  useEffect(() => {
    if (firstLanguage !== undefined) {
      setLanguages((l) => (l.input === "" ? { ...l, input: firstLanguage } : l));
    }
  }, [firstLanguage]);
  const storedOutput = settings?.stt_output_language ?? "";
  useEffect(() => {
    setLanguages((l) => ({ ...l, output: storedOutput }));
  }, [storedOutput]);

  const languagesRef = useRef(languages);
  languagesRef.current = languages;
  const modeRef = useRef(windowMode);
  modeRef.current = windowMode;

  const getLanguages = useCallback(() => languagesRef.current, []);
  const prepareForPaste = useCallback(() => prepareForOutput(true, modeRef.current), []);
  const { devices } = useAudioDevices();
  const recording = useAudioRecording({
    preferredMicrophoneId: settings?.preferred_microphone_id,
    devices,
    getLanguages,
    prepareForOutput: prepareForPaste,
    onPromptText: setPromptText,
    t,
  });

  const restoreAfter = async (restore: () => Promise<void>) => {
    try {
      await restore();
    } catch (e) {
      logError("[Panel] cleanup failed", e);
    }
  };

  const runAction = async (actionId: string, paste: boolean, prompt?: string) => {
    const request = { prompt: prompt ?? promptText, paste };
    const restore = await prepareForOutput(paste, windowMode);
    setExecuting(true);
    try {
      await backendApi.executeAction(actionId, request);
    } catch (e) {
      logError("Execution failed", e);
      showToast(errorMessage(e));
    } finally {
      setExecuting(false);
      await restoreAfter(restore);
    }
  };

  const runQuickPrompt = async (kind: string, text: string, label: string) => {
    if (kind !== "execute_copy" && kind !== "execute_paste") {
      setPromptText(text);
      return;
    }
    const paste = kind === "execute_paste";
    const restore = await prepareForOutput(paste, windowMode);
    setExecuting(true);
    try {
      await backendApi.executeQuickPrompt(text, label, paste);
    } catch (e) {
      logError("Quick prompt execution failed", e);
      showToast(errorMessage(e));
    } finally {
      setExecuting(false);
      await restoreAfter(restore);
    }
  };

  const runDefault = (paste: boolean) => {
    const action = defaultAction(state.actions);
    if (action) void runAction(action.id, paste);
  };

  const onLanguageLeft = (code: string) => setLanguages((l) => leftClickLanguage(l, code));
  const onLanguageRight = (code: string) => {
    const change = rightClickLanguage(languages, code, sttLanguages);
    if (!change) return;
    setLanguages(change.next);
    updateSetting({ stt_output_language: change.save }).catch((e) =>
      logError("Failed to save output language", e),
    );
  };

  const audioConnection = audioModeConnection(activeDefaults, state.connections, state.providers);
  const onAudioMode = (mode: "answer" | "transcribe") => {
    if (!audioConnection) return;
    // has_secret belongs to the list reply, not to the record.
    const { has_secret: _hasSecret, ...record } = audioConnection as Connection;
    backendApi
      .updateConnection(audioConnection.connection_id, { ...record, audio_mode: mode })
      .then(() => refreshData())
      .catch(() => {});
  };

  const onClose = () => {
    closeMainWindow(closeOnX, windowMode).catch((e) => logError("Failed to close window", e));
  };
  const onMinimize = () => {
    minimiseMainWindow(windowMode).catch((e) => logError("Failed to minimize window", e));
  };
  const openSettings = (tab: SettingsTab) => setSettingsTab(tab);
  const closeSettings = () => {
    setSettingsTab(false);
    setSettingsHeight(0);
  };

  if (!settings) return <Splash />;

  const connected = status === "connected";
  const processing = executing || recording.state === "processing";

  return (
    <div className="main-panel glass-pane" style={themeStyle(app)}>
      {!decorations && (
        <CustomTitleBar
          t={t}
          onSettings={settingsTab === false ? () => openSettings("general") : undefined}
          onMinimize={onMinimize}
          onClose={onClose}
        />
      )}
      {settingsTab !== false ? (
        <div className="settings-host">
          <SettingsView
            initialTab={settingsTab}
            onBack={closeSettings}
            onTabChange={(tab) => setSettingsTab(tab)}
            onHeightChange={(h) => setSettingsHeight(h)}
          />
        </div>
      ) : (
        <div className="panel-content">
          {decorations && (
            <PanelHeader
              t={t}
              onSettings={() => openSettings("general")}
              onMinimize={closeOnX ? onMinimize : undefined}
              onClose={onClose}
            />
          )}
          <TopZone
            preview={clipboardPreview}
            groups={groups}
            rows={rows}
            canRunQuickPrompts={canRunQuickPrompts(status, activeDefaults)}
            onQuickPrompt={(kind, text, label) => void runQuickPrompt(kind, text, label)}
            onOpenHistory={() => openSettings("history")}
            t={t}
          />
          <PromptBar
            connected={connected}
            hasSpeechDefault={!!activeDefaults.stt}
            processing={processing}
            promptText={promptText}
            onPromptText={setPromptText}
            onRunDefault={runDefault}
            recording={recording}
            t={t}
          />
          {(recording.error || toast) && (
            <div className="panel-alerts">
              {recording.error && (
                <div className="recording-error" role="alert">
                  {recording.error}
                </div>
              )}
              {toast && (
                <div className="action-toast" role="alert">
                  {toast}
                </div>
              )}
            </div>
          )}
          <h2 className="actions-heading">{t("label.actions")}</h2>
          {state.connections.length === 0 && (
            <button type="button" className="welcome-hint" onClick={() => openSettings("connections")}>
              {t("hint.welcome_setup")}
            </button>
          )}
          <div className="action-list">
            {visible.map((action) => (
              <ActionCard
                key={action.id}
                action={action}
                card={actionCardState(action, status, activeDefaults)}
                recording={recording}
                onRun={(id, paste) => void runAction(id, paste)}
                languages={sttLanguages}
                selectedLanguages={languages}
                onLanguageLeft={onLanguageLeft}
                onLanguageRight={onLanguageRight}
                audioConnection={audioConnection}
                onAudioMode={onAudioMode}
                t={t}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
