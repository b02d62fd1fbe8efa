import { invoke as bridgeInvoke } from "./bridge";

// Counts the calls that may change what the list loads return, so a load can
// tell whether it raced a change.
let writes = 0;
export function backendWrites(): number {
  return writes;
}

function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  if (!command.startsWith("get_")) writes++;
  return bridgeInvoke<T>(command, args);
}

export interface AudioInputList {
  inputs: { id: string; label: string }[];
  // Which audio switches take effect on this system.
  available: { auto_gain_control: boolean; noise_suppression: boolean; echo_cancellation: boolean };
}

// What stop_audio_capture kept: no id when nothing audible was captured.
export interface CapturedRecording {
  recordingId: string | null;
  audible: boolean;
  durationMs: number;
}

// Records are passed through as the backend spells them; views type what they read.
/* eslint-disable @typescript-eslint/no-explicit-any */
type Rec = Record<string, any>;

export const backendApi = {
  getHealth: () => invoke<Rec>("get_health"),
  // Changes nothing a list load returns, so it is not counted as a write.
  setTriggersPaused: (paused: boolean) => bridgeInvoke<null>("set_triggers_paused", { paused }),
  getConnections: () => invoke<Rec[]>("get_connections"),
  createConnection: (connection: Rec) => invoke<Rec>("create_connection", { connection }),
  updateConnection: (id: string, connection: Rec) =>
    invoke<Rec>("update_connection", { connectionId: id, connection }),
  deleteConnection: (id: string) => invoke<Rec>("delete_connection", { connectionId: id }),
  reorderConnections: (order: string[]) => invoke<Rec>("reorder_connections", { order }),
  saveSecret: (id: string, secret: string) =>
    invoke<Rec>("save_connection_secret", { connectionId: id, payload: { secret } }),
  createChildConnection: (parentId: string, presetId: string) =>
    invoke<Rec>("create_child_connection", { parentId, request: { preset_id: presetId } }),
  getSettings: () => invoke<Rec>("get_settings"),
  getSettingsDefaults: () => invoke<Rec>("get_settings_defaults"),
  updateSettings: (patch: Rec) => invoke<Rec>("patch_settings", { patch }),
  getActions: () => invoke<Rec[]>("get_actions"),
  createAction: (action: Rec) => invoke<Rec>("create_action", { action }),
  updateAction: (id: string, action: Rec) => invoke<Rec>("update_action", { actionId: id, action }),
  deleteAction: (id: string) => invoke<Rec>("delete_action", { actionId: id }),
  reorderActions: (order: string[]) => invoke<Rec>("reorder_actions", { order }),
  restoreDefaultActions: () => invoke<Rec>("restore_default_actions"),
  restoreDefaultQuickPrompts: () => invoke<Rec>("restore_default_quick_prompts"),
  getProviders: () => invoke<Rec[]>("get_providers"),
  getUiText: () => invoke<Record<string, string>>("get_ui_text"),
  getHistory: () => invoke<Rec[]>("get_history"),
  executeAction: (id: string, request?: Rec) =>
    invoke<Rec>("execute_action", { actionId: id, request: request ?? {} }),
  executeQuickPrompt: (text: string, label: string, paste: boolean) =>
    invoke<Rec>("execute_quick_prompt", { request: { prompt_text: text, label, paste } }),
  getClipboardPreview: () => invoke<Rec>("get_clipboard_preview"),
  writeClipboard: (text: string) => invoke<Rec>("write_clipboard", { text }),
  writeClipboardImage: (base64: string) =>
    invoke<Rec>("write_clipboard_image", { imageBase64: base64 }),
  transcribeAudio: (
    bytes: number[] | Uint8Array,
    target = "clipboard",
    language = "",
    outputLanguage = "",
  ) => {
    // An indexed copy is several times faster than Array.from for the millions of bytes of a long recording.
    const audioData = new Array<number>(bytes.length);
    for (let i = 0; i < bytes.length; i++) audioData[i] = bytes[i];
    return invoke<{ result: string }>("transcribe_audio", {
      audioData,
      target,
      language,
      outputLanguage,
    });
  },
  // A recording the shell captured and keeps under its id; the shell hands it over once.
  transcribeAudioRecording: (recordingId: string, target = "clipboard", language = "", outputLanguage = "") =>
    invoke<{ result: string }>("transcribe_audio", { recordingId, target, language, outputLanguage }),
  // Capture and the input list change nothing a list load returns: not counted as writes.
  listAudioInputs: () => bridgeInvoke<AudioInputList>("list_audio_inputs"),
  // With a cursor position, the shell shows the recording overlay there the
  // moment the capture runs, before it replies.
  startAudioCapture: (deviceId: string | null, overlayAt?: { x: number; y: number }) =>
    bridgeInvoke<null>(
      "start_audio_capture",
      overlayAt ? { deviceId, cursorX: overlayAt.x, cursorY: overlayAt.y } : { deviceId },
    ),
  pauseAudioCapture: () => bridgeInvoke<null>("pause_audio_capture"),
  resumeAudioCapture: () => bridgeInvoke<null>("resume_audio_capture"),
  stopAudioCapture: () => bridgeInvoke<CapturedRecording>("stop_audio_capture"),
  cancelAudioCapture: () => bridgeInvoke<null>("cancel_audio_capture"),
  refreshModelCatalog: () => invoke<Rec>("refresh_model_catalog"),
  showRecordingOverlay: (x: number, y: number) =>
    invoke<Rec>("show_recording_overlay", { cursorX: x, cursorY: y }),
  hideRecordingOverlay: () => invoke<Rec>("hide_recording_overlay"),
  setOverlayProcessing: () => invoke<Rec>("set_overlay_processing"),
};

export type BackendApi = typeof backendApi;
