// Rules of the connections tab that need no React: names, capabilities, model
// sections, provider options, default stars and the record sent to the backend.
import type { Connection, Provider } from "../../store/types";

// The capabilities the form switches, in the order automatic names use.
export const FORM_CAPABILITIES = ["llm", "stt", "vision"] as const;
export type FormCapability = (typeof FORM_CAPABILITIES)[number];

const KNOWN_CAPABILITIES = ["llm", "stt", "vision", "embedding"];

const CAPABILITY_LABELS: Record<string, string> = {
  llm: "label.text_processing",
  stt: "label.voice_processing",
  vision: "label.image_processing",
};

export function capabilityLabel(capability: string, t: (key: string) => string): string {
  const key = CAPABILITY_LABELS[capability];
  return key ? t(key) : capability;
}

export function automaticName(provider: Provider | undefined, capabilities: readonly string[]): string {
  const base = (provider?.display_name ?? "").replace(/\s+/g, "-");
  const named = FORM_CAPABILITIES.filter((c) => capabilities.includes(c));
  return named.length > 0 ? `${base}-${named.join("-")}` : base;
}

// The provider's raw capability words for a model, or undefined when it has no entry.
export function modelWords(provider: Provider | undefined, modelId: string): string[] | undefined {
  const caps = provider?.model_caps;
  if (!caps || !Object.prototype.hasOwnProperty.call(caps, modelId)) return undefined;
  const words = caps[modelId];
  return Array.isArray(words) ? words : undefined;
}

export function isAudioCapable(provider: Provider | undefined, modelId: string): boolean {
  return (modelWords(provider, modelId) ?? []).includes("audio");
}

// Chat models that take audio serve speech-to-text, hence "audio" counts as "stt".
export function modelCapabilities(provider: Provider | undefined, modelId: string): string[] {
  const words = modelWords(provider, modelId);
  if (!words) return ["llm"];
  const caps: string[] = [];
  for (const word of words) {
    const cap = word === "audio" ? "stt" : word;
    if (KNOWN_CAPABILITIES.includes(cap) && !caps.includes(cap)) caps.push(cap);
  }
  return caps.length > 0 ? caps : ["llm"];
}

export type ModelSection = "llm+vision+audio" | "llm+vision" | "stt" | "llm+audio" | "llm" | "embedding";

export const SECTION_ORDER: readonly { section: ModelSection; caption: string }[] = [
  { section: "llm+vision+audio", caption: "label.section_text_image_voice" },
  { section: "llm+vision", caption: "label.section_text_image" },
  { section: "stt", caption: "label.section_stt" },
  { section: "llm+audio", caption: "label.section_voice_input" },
  { section: "llm", caption: "label.section_text_only" },
  { section: "embedding", caption: "label.section_embedding" },
];

export function modelSection(words: readonly string[] | undefined): ModelSection {
  const raw = words ?? ["llm"];
  if (raw.includes("stt")) return "stt";
  if (raw.includes("embedding")) return "embedding";
  const vision = raw.includes("vision");
  const audio = raw.includes("audio");
  if (vision && audio) return "llm+vision+audio";
  if (vision) return "llm+vision";
  if (audio) return "llm+audio";
  return "llm";
}

export interface SuggestionSection {
  section: ModelSection;
  caption: string;
  models: string[];
}

// Every curated model once, kept when the field is empty or its text occurs in the id.
export function suggestionSections(provider: Provider | undefined, text: string): SuggestionSection[] {
  const needle = text.toLowerCase();
  const seen = new Set<string>();
  const grouped = new Map<ModelSection, string[]>();
  for (const list of Object.values(provider?.curated_models ?? {})) {
    for (const id of Array.isArray(list) ? list : []) {
      if (seen.has(id)) continue;
      seen.add(id);
      if (needle !== "" && !id.toLowerCase().includes(needle)) continue;
      const section = modelSection(modelWords(provider, id));
      if (!grouped.has(section)) grouped.set(section, []);
      grouped.get(section)!.push(id);
    }
  }
  return SECTION_ORDER.filter((s) => grouped.has(s.section)).map((s) => ({ ...s, models: grouped.get(s.section)! }));
}

export type ProviderOption = { kind: "separator" } | { kind: "provider"; provider: Provider };

// Visible providers in the backend's order, with a separator where the local ones start
// after cloud ones. A hidden provider is listed only when it is the one being shown.
export function providerOptions(providers: readonly Provider[], currentId: string): ProviderOption[] {
  const visible = providers.filter((p) => !p.hidden || (currentId !== "" && p.provider_id === currentId));
  const options: ProviderOption[] = [];
  visible.forEach((provider, i) => {
    const previous = visible[i - 1];
    if (provider.provider_class === "local" && previous?.provider_class === "cloud") options.push({ kind: "separator" });
    options.push({ kind: "provider", provider });
  });
  return options;
}

export function otherHasCapability(connections: readonly Connection[], selfId: string, capability: string): boolean {
  return connections.some((c) => c.connection_id !== selfId && (c.capabilities ?? []).includes(capability));
}

// The star rule shared by the list and the form: a default that no other connection
// could take over stays; null means nothing changes.
export function toggledDefault(
  defaultFor: readonly string[],
  capability: string,
  otherHas: boolean,
): string[] | null {
  if (defaultFor.includes(capability)) {
    if (!otherHas) return null;
    return defaultFor.filter((c) => c !== capability);
  }
  return [...defaultFor, capability];
}

// Capabilities no other connection offers belong to this one by default.
export function withSoleDefaults(record: Connection, connections: readonly Connection[]): string[] | null {
  const defaultFor = record.default_for ?? [];
  const added = (record.capabilities ?? []).filter(
    (c) => !defaultFor.includes(c) && !otherHasCapability(connections, record.connection_id, c),
  );
  return added.length > 0 ? [...defaultFor, ...added] : null;
}

const OPTIONAL_TEXTS = [
  "parent_id",
  "endpoint_url",
  "system_prompt_transcribe",
  "audio_mode",
  "transcription_hint",
  "token_url",
  "api_version",
] as const;

// The form's record without list-only members; an empty optional text is left out, so an
// emptied endpoint field means "the provider's own" rather than an empty base URL.
export function wireRecord(record: Connection): Record<string, unknown> {
  const out: Record<string, unknown> = { ...record };
  delete out.has_secret;
  for (const key of OPTIONAL_TEXTS) {
    const value = out[key];
    if (value === null || value === undefined || value === "") delete out[key];
  }
  return out;
}

export function formRecord(connection: Connection): Connection {
  const record = { ...connection };
  delete record.has_secret;
  return record;
}

// The typed OAuth credentials as JSON, in the stored order; fields not typed are left out.
export function oauthSecret(
  values: { clientId: string; clientSecret: string; appKey: string },
  typed: { clientId: boolean; clientSecret: boolean; appKey: boolean },
): string {
  const out: Record<string, string> = {};
  if (typed.clientId) out.client_id = values.clientId;
  if (typed.clientSecret) out.client_secret = values.clientSecret;
  if (typed.appKey) out.app_key = values.appKey;
  return JSON.stringify(out);
}

export function childrenOf(connections: readonly Connection[], parentId: string): Connection[] {
  return connections.filter((c) => c.parent_id === parentId);
}

export function connectionName(connection: Connection | undefined, fallbackId = ""): string {
  return connection?.display_name || connection?.connection_id || fallbackId;
}
