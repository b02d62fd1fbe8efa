// Records as the backend sends them.

export type Status = "initializing" | "connected" | "offline";

export type CapabilityName = "llm" | "stt" | "vision" | "embedding";

export interface CapabilityRequirement {
  capability: string;
  min_sequence?: number;
}

export interface LocalTransformConfig {
  type: string;
  pattern: string;
  replacement: string;
}

export interface Action {
  id: string;
  kind: string;
  mode: string;
  display_key: string;
  description_key: string;
  custom_name?: string | null;
  custom_description?: string | null;
  enabled: boolean;
  sequence?: number;
  hidden: boolean;
  direct_hotkey?: string | null;
  mouse_trigger?: string | null;
  hotkey_execution_mode?: string;
  panel_quick_key?: number | null;
  capability_requirements?: CapabilityRequirement[];
  llm_connection_id?: string | null;
  stt_connection_id?: string | null;
  vision_connection_id?: string | null;
  prompt_template?: string | null;
  static_text_template?: string | null;
  local_transform_config?: LocalTransformConfig | null;
  created_at?: string;
  updated_at?: string;
}

export interface Connection {
  connection_id: string;
  display_name: string;
  provider_id: string;
  capabilities: string[];
  model_id: string;
  default_for?: string[];
  parent_id?: string | null;
  endpoint_url?: string | null;
  system_prompt?: string;
  system_prompt_transcribe?: string | null;
  audio_mode?: string | null;
  transcription_hint?: string | null;
  auth_method?: string;
  token_url?: string | null;
  api_version?: string | null;
  // Only in the list reply: whether a key is stored for it.
  has_secret?: boolean;
}

export interface Provider {
  provider_id: string;
  display_name: string;
  capabilities: string[];
  requires_auth?: boolean;
  requires_endpoint?: boolean;
  default_endpoint_url?: string | null;
  provider_class?: string;
  hidden?: boolean;
  curated_models?: Record<string, string[]>;
  model_caps?: Record<string, string[]>;
  setup_hint?: string | null;
  api_key_help_url?: string | null;
  supported_auth_methods?: string[];
  child_presets?: ChildPreset[];
  recommended_model?: string | null;
}

export interface ChildPreset {
  preset_id: string;
  label: string;
  description: string;
  model_id: string;
  capabilities: string[];
  default_for: string[];
  default_priority: number;
}

export interface QuickPrompt {
  id: string;
  label: string;
  prompt_text: string;
  enabled: boolean;
  for_content_type: string;
  left_action?: string;
  right_action?: string;
}

export interface SttLanguage {
  code: string;
  name: string;
}

export interface AppConfig {
  theme?: string;
  language?: string;
  ui_opacity?: number;
  ui_decorations?: boolean;
  ui_color?: string;
  ui_text_color?: string;
  ui_box_color?: string;
  window_mode?: string;
  close_on_x?: boolean;
  [key: string]: unknown;
}

export interface RoutingDefaults {
  default_stt_connection_id?: string | null;
  default_llm_connection_id?: string | null;
  default_vision_connection_id?: string | null;
}

export interface MainTriggerConfig {
  chord?: string;
  double_tap?: boolean;
  second_v_timeout_ms?: number;
  mouse_trigger?: string | null;
}

export interface ActionsConfig {
  main_trigger?: MainTriggerConfig;
  auto_paste?: boolean;
  copy_to_clipboard?: boolean;
  clipboard_auto_clear_seconds?: number;
}

// A type alias, so it can be handed on as a plain record.
export type AudioConfig = {
  sample_rate?: number;
  noise_suppression?: boolean;
  echo_cancellation?: boolean;
  auto_gain_control?: boolean;
};

export interface Settings {
  schema_version?: number;
  app?: AppConfig;
  actions?: ActionsConfig;
  routing_defaults?: RoutingDefaults;
  history?: { enabled?: boolean; max_entries?: number };
  privacy?: Record<string, unknown>;
  audio?: AudioConfig;
  quick_prompts?: QuickPrompt[];
  deleted_default_qp_ids?: string[];
  show_qp_image?: boolean;
  show_qp_text_language?: boolean;
  show_qp_text_general?: boolean;
  stt_languages?: SttLanguage[];
  stt_output_language?: string;
  preferred_microphone_id?: string | null;
  connections?: Connection[];
  // Offered by the settings view when the backend sends it.
  curated_stt_languages?: SttLanguage[];
  [key: string]: unknown;
}

export type HistoryEntry = Record<string, unknown>;

export interface ClipboardPreview {
  content_type: "empty" | "text" | "image" | "audio" | string;
  preview?: string | null;
  char_count?: number | null;
}

export interface ActiveDefaults {
  llm?: string;
  stt?: string;
  vision?: string;
}

export interface AppState {
  status: Status;
  actions: Action[];
  connections: Connection[];
  providers: Provider[];
  settings: Settings | null;
  uiText: Record<string, string>;
  history: HistoryEntry[];
  activeDefaults: ActiveDefaults;
  clipboardPreview: ClipboardPreview | null;
}

export interface DataPayload {
  actions: Action[];
  uiText: Record<string, string>;
  settings: Settings;
  connections: Connection[];
  providers: Provider[];
}

export type AppAction =
  | { type: "SET_STATUS"; payload: Status }
  | { type: "SET_DATA"; payload: DataPayload }
  | { type: "SET_HISTORY"; payload: HistoryEntry[] }
  | { type: "UPDATE_SETTINGS"; payload: Settings }
  | { type: "UPDATE_CONNECTIONS"; payload: Connection[] }
  | { type: "SET_CLIPBOARD_PREVIEW"; payload: ClipboardPreview | null };

export interface AppContextValue {
  state: AppState;
  dispatch: (action: AppAction) => void;
  refreshData: () => Promise<void>;
  refreshHistory: () => Promise<void>;
  t: (key: string) => string;
}
