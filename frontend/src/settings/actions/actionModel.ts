// Rules of the actions tab that need no React: new records, mode switches, capabilities,
// connection choices and trigger duplicates.
import type { Action, ActiveDefaults, Connection } from "../../store/types";

export type TriggerMember = "direct_hotkey" | "mouse_trigger";
export type ConnectionMember = "llm_connection_id" | "stt_connection_id" | "vision_connection_id";

export const CONNECTION_CHOICES: readonly {
  capability: "llm" | "stt" | "vision";
  member: ConnectionMember;
  label: string;
}[] = [
  { capability: "llm", member: "llm_connection_id", label: "label.select_llm_connection" },
  { capability: "stt", member: "stt_connection_id", label: "label.select_stt_connection" },
  { capability: "vision", member: "vision_connection_id", label: "label.select_vision_connection" },
];

export function offeredCapabilities(connections: readonly Connection[]): Set<string> {
  const offered = new Set<string>();
  for (const c of connections) for (const cap of c.capabilities ?? []) offered.add(cap);
  return offered;
}

export function requiredCapabilities(action: Action): string[] {
  return [...new Set((action.capability_requirements ?? []).map((r) => r.capability))];
}

export function missingCapabilities(action: Action, offered: ReadonlySet<string>): string[] {
  return requiredCapabilities(action).filter((cap) => !offered.has(cap));
}

export function isBuiltin(action: Action): boolean {
  return action.kind === "builtin";
}

export function actionName(action: Action, t: (key: string) => string): string {
  return action.custom_name || t(action.display_key);
}

export function actionDescription(action: Action, t: (key: string) => string): string {
  return action.custom_description || t(action.description_key);
}

// The new record leaves every other member to the backend's defaults.
export function newAction(llmOffered: boolean, t: (key: string) => string): Partial<Action> {
  const base = { id: crypto.randomUUID(), kind: "user", enabled: true, display_key: "label.new_action" };
  if (llmOffered) {
    return {
      ...base,
      mode: "ai_transform",
      description_key: "label.custom_ai_command",
      prompt_template: t("placeholder.default_prompt"),
      capability_requirements: [{ capability: "llm", min_sequence: 1 }],
    };
  }
  return {
    ...base,
    mode: "static_text_paste",
    description_key: "label.custom_text_paste",
    static_text_template: "",
    capability_requirements: [],
  };
}

export function toAiMode(action: Action, t: (key: string) => string): Action {
  return {
    ...action,
    mode: "ai_transform",
    description_key: "label.custom_ai_command",
    capability_requirements: [{ capability: "llm", min_sequence: 1 }],
    prompt_template: action.prompt_template || t("placeholder.default_prompt"),
  };
}

export function toTextPasteMode(action: Action): Action {
  return {
    ...action,
    mode: "static_text_paste",
    description_key: "label.custom_text_paste",
    capability_requirements: [],
  };
}

// What a left description field turns into: null when it says nothing of its own.
export function descriptionToSave(text: string, action: Action, t: (key: string) => string): string | null {
  const trimmed = text.trim();
  return trimmed === "" || trimmed === t(action.description_key) ? null : trimmed;
}

export function connectionLabel(c: Connection): string {
  return `${c.display_name || c.connection_id} (${c.model_id})`;
}

export function defaultConnectionName(
  capability: "llm" | "stt" | "vision",
  defaults: ActiveDefaults,
  connections: readonly Connection[],
  t: (key: string) => string,
): string {
  const id = defaults[capability];
  const conn = id ? connections.find((c) => c.connection_id === id) : undefined;
  return conn?.display_name || id || t("label.fallback_none");
}

export function findTriggerOwner(
  actions: readonly Action[],
  selfId: string,
  member: TriggerMember,
  value: string,
): Action | undefined {
  return actions.find((a) => a.id !== selfId && a[member] === value);
}
