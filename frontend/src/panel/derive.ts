// What the panel shows, computed from the store.
import { previewPresent } from "../lib/windowSize";
import type {
  Action,
  ActiveDefaults,
  CapabilityRequirement,
  ClipboardPreview,
  Connection,
  Provider,
  QuickPrompt,
  Settings,
  Status,
  SttLanguage,
} from "../store/types";

export interface QuickPromptGroups {
  image: QuickPrompt[];
  textLanguage: QuickPrompt[];
  textGeneral: QuickPrompt[];
}

export function quickPromptGroups(settings: Settings | null | undefined): QuickPromptGroups {
  const enabled = (settings?.quick_prompts ?? []).filter((qp) => qp.enabled);
  return {
    image: enabled.filter((qp) => qp.for_content_type === "image"),
    textLanguage: enabled.filter((qp) => qp.for_content_type === "text_language"),
    textGeneral: enabled.filter((qp) => qp.for_content_type === "text_general"),
  };
}

export interface RowsShown {
  image: boolean;
  textLanguage: boolean;
  textGeneral: boolean;
  anyText: boolean;
}

export function rowsShown(
  settings: Settings | null | undefined,
  preview: ClipboardPreview | null | undefined,
  groups: QuickPromptGroups,
): RowsShown {
  const type = preview?.content_type;
  const image = type === "image" && settings?.show_qp_image !== false && groups.image.length > 0;
  const textLanguage =
    type === "text" && settings?.show_qp_text_language !== false && groups.textLanguage.length > 0;
  const textGeneral =
    type === "text" && settings?.show_qp_text_general !== false && groups.textGeneral.length > 0;
  return { image, textLanguage, textGeneral, anyText: textLanguage || textGeneral };
}

// Not hidden, one per id, catalogue order.
export function visibleActions(actions: Action[]): Action[] {
  const seen = new Set<string>();
  const result: Action[] = [];
  for (const action of actions) {
    if (action.hidden || seen.has(action.id)) continue;
    seen.add(action.id);
    result.push(action);
  }
  return result;
}

export function canRunQuickPrompts(status: Status, defaults: ActiveDefaults): boolean {
  return status === "connected" && !!defaults.llm;
}

// The action that Ctrl+Enter and the prompt bar's send buttons run. A speech action
// would start a transcription of nothing instead of working on the typed prompt.
export function defaultAction(actions: Action[]): Action | undefined {
  return actions.find((a) => a.mode === "ai_transform" && a.enabled && !a.hidden && !requires(a, "stt"));
}

export function requirementName(req: CapabilityRequirement | string): string {
  if (typeof req === "string") return req;
  const cap: unknown = req?.capability;
  if (typeof cap === "string") return cap;
  // One-member object form, e.g. {"Llm": null}.
  if (cap && typeof cap === "object") return Object.keys(cap)[0]?.toLowerCase() ?? "";
  return "";
}

function requires(action: Action, capability: string): boolean {
  return (action.capability_requirements ?? []).some((r) => requirementName(r) === capability);
}

export interface ActionCardState {
  speech: boolean;
  setupRequired: boolean;
  disabled: boolean;
}

export function actionCardState(action: Action, status: Status, defaults: ActiveDefaults): ActionCardState {
  const speech = requires(action, "stt");
  const needsText = requires(action, "llm") || (!speech && action.mode === "ai_transform");
  const setupRequired = (needsText && !defaults.llm) || (speech && !defaults.stt);
  const disabled = !action.enabled || status !== "connected" || setupRequired;
  return { speech, setupRequired, disabled };
}

export type ModelCapability = "llm" | "stt" | "vision";

export function capabilityForPreview(preview: ClipboardPreview | null | undefined): ModelCapability {
  if (preview?.content_type === "image") return "vision";
  if (preview?.content_type === "audio") return "stt";
  return "llm";
}

export const ROUTING_KEY: Record<ModelCapability, "default_llm_connection_id" | "default_stt_connection_id" | "default_vision_connection_id"> = {
  llm: "default_llm_connection_id",
  stt: "default_stt_connection_id",
  vision: "default_vision_connection_id",
};

export const CAPABILITY_LABEL_KEY: Record<ModelCapability, string> = {
  llm: "label.text_processing",
  stt: "label.voice_processing",
  vision: "label.image_processing",
};

export interface ModelCandidate {
  connection: Connection;
  // Position in the whole connection list, from 1.
  number: number;
  name: string;
}

export function modelCandidates(connections: Connection[], capability: ModelCapability): ModelCandidate[] {
  const candidates = connections
    .map((connection, i) => ({ connection, number: i + 1 }))
    .filter(({ connection }) => (connection.capabilities ?? []).includes(capability))
    .map(({ connection, number }) => ({
      connection,
      number,
      name: connection.display_name || connection.provider_id,
    }));
  const counts = new Map<string, number>();
  for (const c of candidates) counts.set(c.name, (counts.get(c.name) ?? 0) + 1);
  return candidates.map((c) =>
    (counts.get(c.name) ?? 0) >= 2 && c.connection.model_id
      ? { ...c, name: `${c.name} (${c.connection.model_id})` }
      : c,
  );
}

// The default speech connection when it can answer audio itself and has a mode set.
export function audioModeConnection(
  defaults: ActiveDefaults,
  connections: Connection[],
  providers: Provider[],
): Connection | null {
  if (!defaults.stt) return null;
  const connection = connections.find((c) => c.connection_id === defaults.stt);
  if (!connection || !connection.audio_mode) return null;
  const provider = providers.find((p) => p.provider_id === connection.provider_id);
  const caps = provider?.model_caps?.[connection.model_id] ?? [];
  return caps.includes("audio") ? connection : null;
}

export interface Languages {
  input: string;
  output: string;
}

export function leftClickLanguage(current: Languages, code: string): Languages {
  return { input: code, output: current.output === code ? "" : current.output };
}

// The new languages and the output language to save, or null when nothing changes.
export function rightClickLanguage(
  current: Languages,
  code: string,
  languages: SttLanguage[],
): { next: Languages; save: string } | null {
  if (code === "all") return null;
  if (current.output === code) return { next: { ...current, output: "" }, save: "" };
  let input = current.input;
  if (input === code) {
    const other = languages.find((l) => l.code !== code);
    if (other) input = other.code;
  }
  return { next: { input, output: code }, save: code };
}

export { previewPresent };
