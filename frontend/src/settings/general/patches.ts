// Patches the general tab sends: a whole section as the store holds it, one member changed.
import type { AppConfig, Settings, SttLanguage } from "../../store/types";

// A patch, or a function giving it from the settings as they are when the write goes out.
export type SettingsPatch = Partial<Settings> | ((settings: Settings | null) => Partial<Settings>);
export type SaveSettings = (patch: SettingsPatch) => Promise<void>;

export const AUDIO_DEFAULTS = {
  sample_rate: 16000,
  noise_suppression: false,
  echo_cancellation: false,
  auto_gain_control: true,
} as const;

export type AudioMember = keyof typeof AUDIO_DEFAULTS;

export interface MainTrigger {
  chord?: string;
  double_tap?: boolean;
  second_v_timeout_ms?: number;
  mouse_trigger?: string | null;
  [key: string]: unknown;
}

export interface ActionsSection {
  main_trigger?: MainTrigger;
  [key: string]: unknown;
}

export function appPatch(settings: Settings | null, member: keyof AppConfig, value: unknown): Partial<Settings> {
  return { app: { ...(settings?.app ?? {}), [member]: value } };
}

export function audioPatch(settings: Settings | null, member: AudioMember, value: unknown): Partial<Settings> {
  return { audio: { ...AUDIO_DEFAULTS, ...(settings?.audio ?? {}), [member]: value } };
}

export function actionsSection(settings: Settings | null): ActionsSection {
  const actions = settings?.actions;
  return actions && typeof actions === "object" ? (actions as ActionsSection) : {};
}

export function mainTrigger(settings: Settings | null): MainTrigger {
  return actionsSection(settings).main_trigger ?? {};
}

export function mainTriggerPatch(settings: Settings | null, changes: Partial<MainTrigger>): Partial<Settings> {
  const actions = actionsSection(settings);
  return { actions: { ...actions, main_trigger: { ...(actions.main_trigger ?? {}), ...changes } } };
}

export function languages(settings: Settings | null): SttLanguage[] {
  return Array.isArray(settings?.stt_languages) ? settings.stt_languages : [];
}

export function curatedLanguages(settings: Settings | null): SttLanguage[] {
  const list = settings?.curated_stt_languages;
  return Array.isArray(list) ? (list as SttLanguage[]) : [];
}
