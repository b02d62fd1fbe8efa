import type { Rec } from "./fakeBackend";

export const UI_TEXT: Record<string, string> = {
  "default.system_prompt": "DEFAULT PROMPT",
  "prompt.audio_transcription": "TRANSCRIBE PROMPT",
  "prompt.audio_answer": "ANSWER PROMPT",
  "hint.api_key_help": "Create an API Key at {url} today",
  "hint.recommended_model": "{model} (May leave empty to use this model)",
  "hint.capability_model": "{capability} needs special models",
  "error.model_refresh_failed": "Failed to refresh models: {0}",
  "error.save_conn_failed": "Failed to save connection.",
  "label.child_of": "Child of {parent_name}",
  "label.inherited_from": "Inherited from {parent_name}",
  "confirm.delete_conn": "Delete connection {id}?",
  "confirm.delete_parent": "This will also delete {count} child connection(s). Continue?",
  "tooltip.set_default_for": "Set as default for {0}",
  "tooltip.unset_default_for": "Remove as default for {0}",
  "label.text_processing": "Text",
  "label.voice_processing": "Voice",
  "label.image_processing": "Image",
};

// A model id for every section, listed under several categories so the merge shows.
export const CLOUD: Rec = {
  provider_id: "cloud1",
  display_name: "My Cloud",
  capabilities: ["llm", "stt", "embedding"],
  requires_auth: true,
  requires_endpoint: false,
  provider_class: "cloud",
  hidden: false,
  curated_models: {
    llm: ["big-1", "small-1", "omni-1", "talk-1"],
    stt: ["ears-1", "big-1"],
    audio: ["talk-1"],
    embedding: ["emb-1"],
  },
  model_caps: {
    "big-1": ["llm", "vision"],
    "small-1": ["llm"],
    "omni-1": ["llm", "vision", "audio"],
    "ears-1": ["stt"],
    "talk-1": ["llm", "audio"],
    "emb-1": ["embedding"],
  },
  setup_hint: "Use big-1 for text.",
  api_key_help_url: "http://127.0.0.1:9/keys",
  supported_auth_methods: ["api_key"],
  child_presets: [
    {
      preset_id: "transcribe",
      label: "Add Transcribe Model",
      description: "Speech-to-text: uses ears-1.",
      model_id: "ears-1",
      capabilities: ["stt"],
      default_for: ["stt"],
      default_priority: 0,
    },
    {
      preset_id: "audio",
      label: "Add Audio Model",
      description: "Voice chat: uses talk-1.",
      model_id: "talk-1",
      capabilities: ["stt"],
      default_for: ["stt"],
      default_priority: 10,
    },
  ],
  recommended_model: "big-1",
};

export const VOICY: Rec = {
  provider_id: "voicy",
  display_name: "Voicy  Cloud",
  capabilities: ["llm"],
  requires_auth: true,
  requires_endpoint: false,
  provider_class: "cloud",
  hidden: false,
  curated_models: { llm: ["talk-2"] },
  model_caps: { "talk-2": ["llm", "audio"] },
  supported_auth_methods: ["api_key"],
  child_presets: [],
  recommended_model: "talk-2",
};

export const ENTERPRISE: Rec = {
  provider_id: "ent",
  display_name: "Enterprise",
  capabilities: ["llm", "stt"],
  requires_auth: true,
  requires_endpoint: true,
  provider_class: "cloud",
  hidden: false,
  curated_models: { llm: ["ent-4"] },
  model_caps: {},
  supported_auth_methods: ["api_key", "oauth2"],
  child_presets: [],
};

export const LOCAL: Rec = {
  provider_id: "local1",
  display_name: "Local One",
  capabilities: ["llm"],
  requires_auth: false,
  requires_endpoint: true,
  default_endpoint_url: "http://127.0.0.1:11434/v1",
  provider_class: "local",
  hidden: false,
  curated_models: { llm: ["tiny"] },
  model_caps: {},
  supported_auth_methods: ["api_key"],
  child_presets: [],
};

export const LOCAL_TWO: Rec = { ...LOCAL, provider_id: "local2", display_name: "Local Two" };
export const HIDDEN: Rec = { ...LOCAL, provider_id: "mock", display_name: "Mock", hidden: true };

export const PROVIDERS = [CLOUD, VOICY, ENTERPRISE, LOCAL, LOCAL_TWO, HIDDEN];

// Records as get_connections stores them (has_secret is added by the fake).
export const MAIN: Rec = {
  connection_id: "c-main",
  display_name: "Main",
  provider_id: "cloud1",
  capabilities: ["llm", "vision"],
  model_id: "big-1",
  default_for: ["llm", "vision"],
  system_prompt: "Be brief.",
  auth_method: "api_key",
};

export const EARS: Rec = {
  connection_id: "c-ears",
  display_name: "Main — Transcribe",
  provider_id: "cloud1",
  capabilities: ["stt"],
  model_id: "ears-1",
  default_for: ["stt"],
  parent_id: "c-main",
  system_prompt: "child prompt",
  auth_method: "api_key",
};

export const SECOND: Rec = {
  connection_id: "c-second",
  display_name: "",
  provider_id: "local1",
  capabilities: ["llm"],
  model_id: "tiny",
  default_for: [],
  endpoint_url: "http://127.0.0.1:11434/v1",
  system_prompt: "Local prompt",
  auth_method: "api_key",
};
