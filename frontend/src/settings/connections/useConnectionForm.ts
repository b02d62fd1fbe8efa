// The connection form: one record that saves itself on every meaningful change, plus
// the values only the form knows (new or edited, typed secrets, the name mark).
import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi } from "../../api/backendApi";
import { useInOrder } from "../../hooks/useInOrder";
import { useEditSnapshot } from "../../hooks/useEditSnapshot";
import { errorMessage, logError } from "../../lib/logError";
import type { ChildPreset, Connection, Provider } from "../../store/types";
import {
  FORM_CAPABILITIES,
  automaticName,
  formRecord,
  isAudioCapable,
  modelCapabilities,
  modelWords,
  oauthSecret,
  otherHasCapability,
  toggledDefault,
  wireRecord,
  withSoleDefaults,
} from "./connectionRules";

export type SecretField = "apiKey" | "clientId" | "clientSecret" | "appKey";
export type AudioMode = "answer" | "transcribe";
export type TextMember =
  | "endpoint_url"
  | "token_url"
  | "api_version"
  | "system_prompt"
  | "system_prompt_transcribe"
  | "transcription_hint"
  | "display_name";

export interface FormState {
  record: Connection;
  editing: boolean;
  isNew: boolean;
  nameEdited: boolean;
  existingSecret: boolean;
  apiKey: string;
  secretChanged: boolean;
  clientId: string;
  clientSecret: string;
  appKey: string;
  credentialsChanged: boolean;
  // Which credential fields were typed into; only those are sent.
  credentialsTyped: CredentialsTyped;
  secretGeneration: number;
  // The backend's refusal of the last save of the record, or of the typed secret.
  saveError: string | null;
  secretError: string | null;
}

export type CredentialsTyped = Record<Exclude<SecretField, "apiKey">, boolean>;

// Secret inputs are not controlled (a controlled input mirrors its text into the value
// attribute of the markup); a new generation number makes them start over empty.
let secretGeneration = 0;

function noTypedSecrets() {
  secretGeneration += 1;
  return {
    apiKey: "",
    secretChanged: false,
    clientId: "",
    clientSecret: "",
    appKey: "",
    credentialsChanged: false,
    credentialsTyped: { clientId: false, clientSecret: false, appKey: false },
    secretGeneration,
  };
}

function initialForm(t: (key: string) => string): FormState {
  return {
    record: {
      connection_id: "",
      display_name: "",
      provider_id: "",
      capabilities: ["llm"],
      model_id: "",
      default_for: [],
      system_prompt: t("default.system_prompt"),
    },
    editing: false,
    isNew: false,
    nameEdited: false,
    existingSecret: false,
    saveError: null,
    secretError: null,
    ...noTypedSecrets(),
  };
}

function without(record: Connection, ...members: (keyof Connection)[]): Connection {
  const copy = { ...record };
  for (const m of members) delete copy[m];
  return copy;
}

const SCROLL_DELAY_MS = 50;

export interface ConnectionFormOptions {
  connections: Connection[];
  providers: Provider[];
  t: (key: string) => string;
  refreshData: () => Promise<void>;
  alert: (message: string) => void;
}

export function useConnectionForm(options: ConnectionFormOptions) {
  const env = useRef(options);
  env.current = options;
  const { connections, providers, t } = options;

  const [form, setFormState] = useState<FormState>(() => initialForm(t));
  // Handlers read the latest form from here, so a blur right after a change sees it.
  const latest = useRef(form);
  const setForm = useCallback((next: FormState | ((f: FormState) => FormState)) => {
    const value = typeof next === "function" ? next(latest.current) : next;
    latest.current = value;
    setFormState(value);
  }, []);

  const { takeSnapshot, getSnapshot, clearSnapshot } = useEditSnapshot<Connection>();
  const formElement = useRef<HTMLElement | null>(null);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (scrollTimer.current) clearTimeout(scrollTimer.current);
    },
    [],
  );

  const providerById = useCallback(
    (id: string) => env.current.providers.find((p) => p.provider_id === id),
    [],
  );
  const otherHas = useCallback(
    (capability: string, selfId = latest.current.record.connection_id) =>
      otherHasCapability(env.current.connections, selfId, capability),
    [],
  );

  const scrollToForm = useCallback(() => {
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => {
      formElement.current?.scrollIntoView?.({ behavior: "smooth", block: "start" });
    }, SCROLL_DELAY_MS);
  }, []);

  const resetForm = useCallback(() => {
    clearSnapshot();
    setForm(initialForm(env.current.t));
  }, [clearSnapshot, setForm]);

  // Every change of one connection, its secret and its children included, reaches the
  // backend in the order made; other connections do not wait for it.
  const inOrder = useInOrder();

  const showSaveError = useCallback(
    (id: string, saveError: string | null) => {
      setForm((f) => (f.record.connection_id === id && f.saveError !== saveError ? { ...f, saveError } : f));
    },
    [setForm],
  );

  // While the model field is being typed in, the recommended model goes only into the
  // saved record, so the field can be emptied and retyped.
  const autoSave = useCallback(
    async (record: Connection, fillForm = true) => {
      if (!record.connection_id) return;
      let toSave = record;
      if (!toSave.model_id) {
        const recommended = providerById(toSave.provider_id)?.recommended_model;
        if (recommended) {
          toSave = { ...toSave, model_id: recommended };
          if (fillForm) {
            setForm((f) =>
              f.record.connection_id === toSave.connection_id && !f.record.model_id
                ? { ...f, record: { ...f.record, model_id: recommended } }
                : f,
            );
          }
        }
      }
      const id = toSave.connection_id;
      try {
        await inOrder(() => backendApi.updateConnection(id, wireRecord(toSave)), id);
        showSaveError(id, null);
      } catch (e) {
        logError("Failed to auto-save connection", e);
        showSaveError(id, errorMessage(e));
      }
    },
    [inOrder, providerById, setForm, showSaveError],
  );

  const setText = useCallback(
    (member: TextMember, value: string) => {
      setForm((f) => ({
        ...f,
        record: { ...f.record, [member]: value },
        nameEdited: member === "display_name" ? true : f.nameEdited,
      }));
    },
    [setForm],
  );

  const saveNow = useCallback(() => autoSave(latest.current.record), [autoSave]);

  const chooseProvider = useCallback(
    async (providerId: string) => {
      const provider = providerById(providerId);
      if (!provider) return;
      const { t: text, refreshData, alert } = env.current;
      const recommended = provider.recommended_model || "";
      const capabilities = recommended ? modelCapabilities(provider, recommended) : ["llm"];
      const display_name = automaticName(provider, capabilities);
      const audio: Partial<Connection> =
        recommended && isAudioCapable(provider, recommended)
          ? { system_prompt_transcribe: text("prompt.audio_transcription"), audio_mode: "transcribe" }
          : {};
      const endpoint: Partial<Connection> = provider.default_endpoint_url
        ? { endpoint_url: provider.default_endpoint_url }
        : {};
      const f = latest.current;

      if (f.editing) {
        const record: Connection = {
          ...without(f.record, "token_url", "api_version", "endpoint_url"),
          provider_id: providerId,
          model_id: "",
          display_name,
          capabilities,
          default_for: [],
          auth_method: "api_key",
          ...endpoint,
          ...audio,
        };
        setForm({ ...f, record, nameEdited: false, ...noTypedSecrets() });
        await autoSave(record);
        return;
      }

      const record: Connection = {
        connection_id: crypto.randomUUID(),
        display_name,
        provider_id: providerId,
        capabilities,
        model_id: recommended,
        default_for: [],
        auth_method: "api_key",
        system_prompt: text("default.system_prompt"),
        ...endpoint,
        ...audio,
      };
      setForm({
        ...f,
        record,
        editing: true,
        isNew: true,
        nameEdited: false,
        existingSecret: false,
        saveError: null,
        secretError: null,
        ...noTypedSecrets(),
      });
      try {
        await inOrder(() => backendApi.createConnection(wireRecord(record)), record.connection_id);
        await refreshData();
        scrollToForm();
      } catch (e) {
        logError("Failed to create connection", e);
        alert(text("error.save_conn_failed"));
        resetForm();
        setForm((g) => (g.editing ? g : { ...g, saveError: errorMessage(e) }));
      }
    },
    [autoSave, inOrder, providerById, resetForm, scrollToForm, setForm],
  );

  const changeModel = useCallback(
    (modelId: string, typing: boolean) => {
      const f = latest.current;
      const provider = providerById(f.record.provider_id);
      const words = modelWords(provider, modelId);
      let record: Connection = { ...f.record, model_id: modelId };
      if (words) {
        const capabilities = modelCapabilities(provider, modelId);
        const default_for = f.isNew
          ? capabilities.filter((c) => (FORM_CAPABILITIES as readonly string[]).includes(c))
          : (f.record.default_for ?? []).filter((c) => capabilities.includes(c));
        record = {
          ...record,
          capabilities,
          default_for,
          display_name: f.nameEdited ? f.record.display_name : automaticName(provider, capabilities),
        };
        if (words.includes("audio") && !f.record.system_prompt_transcribe) {
          record = {
            ...record,
            system_prompt_transcribe: env.current.t("prompt.audio_transcription"),
            audio_mode: f.record.audio_mode || "transcribe",
          };
        }
      }
      setForm({ ...f, record });
      return autoSave(record, !typing);
    },
    [autoSave, providerById, setForm],
  );

  const leaveModel = useCallback(() => autoSave(latest.current.record), [autoSave]);

  const toggleCapability = useCallback(
    (capability: string, on: boolean) => {
      const f = latest.current;
      const caps = f.record.capabilities ?? [];
      if (on === caps.includes(capability)) return;
      let capabilities: string[];
      let default_for = f.record.default_for ?? [];
      if (on) {
        capabilities = [...caps, capability];
        if (!otherHas(capability) && !default_for.includes(capability)) default_for = [...default_for, capability];
      } else {
        capabilities = caps.filter((c) => c !== capability);
        default_for = default_for.filter((c) => c !== capability);
      }
      const display_name = f.nameEdited
        ? f.record.display_name
        : automaticName(providerById(f.record.provider_id), capabilities);
      const record = { ...f.record, capabilities, default_for, display_name };
      setForm({ ...f, record });
      return autoSave(record);
    },
    [autoSave, otherHas, providerById, setForm],
  );

  const toggleFormDefault = useCallback(
    (capability: string) => {
      const f = latest.current;
      const next = toggledDefault(f.record.default_for ?? [], capability, otherHas(capability));
      if (!next) return;
      const record = { ...f.record, default_for: next };
      setForm({ ...f, record });
      return autoSave(record);
    },
    [autoSave, otherHas, setForm],
  );

  const provider = providers.find((p) => p.provider_id === form.record.provider_id);
  const audioCapable = isAudioCapable(provider, form.record.model_id);
  const audioMode: AudioMode = audioCapable && form.record.audio_mode !== "answer" ? "transcribe" : "answer";
  const promptMember: "system_prompt" | "system_prompt_transcribe" =
    audioCapable && audioMode === "transcribe" ? "system_prompt_transcribe" : "system_prompt";

  const setAudioMode = useCallback(
    (mode: AudioMode) => {
      const f = latest.current;
      const capable = isAudioCapable(providerById(f.record.provider_id), f.record.model_id);
      const current: AudioMode = capable && f.record.audio_mode !== "answer" ? "transcribe" : "answer";
      if (mode === current && f.record.audio_mode === mode) return;
      const record = { ...f.record, audio_mode: mode };
      setForm({ ...f, record });
      return autoSave(record);
    },
    [autoSave, providerById, setForm],
  );

  const resetPrompt = useCallback(() => {
    const f = latest.current;
    const text = env.current.t;
    const capable = isAudioCapable(providerById(f.record.provider_id), f.record.model_id);
    const transcribe = capable && f.record.audio_mode !== "answer";
    const record = transcribe
      ? { ...f.record, system_prompt_transcribe: text("prompt.audio_transcription") }
      : { ...f.record, system_prompt: text(capable ? "prompt.audio_answer" : "default.system_prompt") };
    setForm({ ...f, record });
    return autoSave(record);
  }, [autoSave, providerById, setForm]);

  const setAuthMethod = useCallback(
    (method: string) => {
      const f = latest.current;
      const record = { ...without(f.record, "token_url"), auth_method: method };
      setForm({ ...f, record, ...noTypedSecrets() });
      return autoSave(record);
    },
    [autoSave, setForm],
  );

  const typeSecret = useCallback(
    (field: SecretField, value: string) => {
      setForm((f) =>
        field === "apiKey"
          ? { ...f, apiKey: value, secretChanged: true, secretError: null }
          : {
              ...f,
              secretError: null,
              [field]: value,
              credentialsChanged: true,
              credentialsTyped: { ...f.credentialsTyped, [field]: true },
            },
      );
    },
    [setForm],
  );

  const leaveSecret = useCallback(async () => {
    const f = latest.current;
    const id = f.record.connection_id;
    if (!id) return;
    let secret: string | null = null;
    if (f.record.auth_method === "oauth2") {
      // All three left empty keeps the stored credentials. The page never holds the
      // stored ones, so only typed fields are sent and the backend keeps the others.
      if (f.credentialsChanged && (f.clientId || f.clientSecret || f.appKey)) {
        secret = oauthSecret(f, f.credentialsTyped);
      }
    } else if (f.secretChanged && f.apiKey !== "") {
      secret = f.apiKey;
    }
    if (secret === null) return;
    const typed = f.secretGeneration;
    try {
      await inOrder(() => backendApi.saveSecret(id, secret), id);
      setForm((g) => (g.record.connection_id === id ? { ...g, existingSecret: true, secretError: null } : g));
      // The backend sends no refresh for a secret; the list's has_secret is read anew here.
      await env.current.refreshData();
    } catch (e) {
      logError("Failed to save secret", e);
      // The refused text leaves the field, so its dots cannot pass for a stored key.
      setForm((g) =>
        g.record.connection_id !== id
          ? g
          : g.secretGeneration === typed
            ? { ...g, ...noTypedSecrets(), secretError: errorMessage(e) }
            : { ...g, secretError: errorMessage(e) },
      );
    }
  }, [inOrder, setForm]);

  const startEdit = useCallback(
    (connection: Connection) => {
      const record = formRecord(connection);
      takeSnapshot(record);
      const name = record.display_name ?? "";
      // A name that is not what the automatic rule would give was chosen by the user.
      const nameEdited =
        name !== "" && name !== automaticName(providerById(record.provider_id), record.capabilities ?? []);
      setForm({
        record,
        editing: true,
        isNew: false,
        nameEdited,
        existingSecret: connection.has_secret === true,
        saveError: null,
        secretError: null,
        ...noTypedSecrets(),
      });
      scrollToForm();
    },
    [providerById, scrollToForm, setForm, takeSnapshot],
  );

  const cancel = useCallback(async () => {
    const f = latest.current;
    const snapshot = getSnapshot();
    const { refreshData } = env.current;
    resetForm();
    if (f.isNew) {
      try {
        await inOrder(() => backendApi.deleteConnection(f.record.connection_id), f.record.connection_id);
        await refreshData();
      } catch (e) {
        logError("Failed to delete new connection on cancel", e);
      }
    } else if (snapshot) {
      try {
        await inOrder(
          () => backendApi.updateConnection(snapshot.connection_id, wireRecord(snapshot)),
          snapshot.connection_id,
        );
        await refreshData();
      } catch (e) {
        logError("Failed to revert connection", e);
      }
    }
  }, [getSnapshot, inOrder, resetForm]);

  const createChild = useCallback(async (preset: ChildPreset) => {
    const parentId = latest.current.record.connection_id;
    if (!parentId) return;
    try {
      await inOrder(() => backendApi.createChildConnection(parentId, preset.preset_id), parentId);
      await env.current.refreshData();
    } catch (e) {
      logError("Failed to create child connection", e);
      env.current.alert(errorMessage(e));
    }
  }, [inOrder]);

  // Stars on list cards. When the card is the one in the form, the form's record is the
  // newer one (the store reloads later), so that is what gets the changed star.
  const toggleCardDefault = useCallback(
    async (connection: Connection, capability: string) => {
      const next = toggledDefault(
        connection.default_for ?? [],
        capability,
        otherHas(capability, connection.connection_id),
      );
      if (!next) return;
      const f = latest.current;
      const inForm = f.editing && f.record.connection_id === connection.connection_id;
      const base = inForm ? f.record : formRecord(connection);
      const record = { ...base, default_for: next };
      if (inForm) setForm({ ...f, record });
      try {
        await inOrder(
          () => backendApi.updateConnection(record.connection_id, wireRecord(record)),
          record.connection_id,
        );
        await env.current.refreshData();
      } catch (e) {
        logError("Failed to update default", e);
      }
    },
    [inOrder, otherHas, setForm],
  );

  const deleteConnection = useCallback(
    async (connection: Connection) => {
      const f = latest.current;
      const id = connection.connection_id;
      if (f.editing && (f.record.connection_id === id || f.record.parent_id === id)) resetForm();
      try {
        await inOrder(() => backendApi.deleteConnection(id), id);
        await env.current.refreshData();
      } catch (e) {
        logError("Failed to delete connection", e);
      }
    },
    [inOrder, resetForm],
  );

  // A capability that no other connection has is this one's default (in the form only).
  const capsKey = (form.record.capabilities ?? []).join(",");
  useEffect(() => {
    setForm((f) => {
      const next = withSoleDefaults(f.record, connections);
      return next ? { ...f, record: { ...f.record, default_for: next } } : f;
    });
  }, [form.record.connection_id, capsKey, connections, setForm]);

  // A model that takes audio needs both prompts and a mode; an older record that kept
  // the transcription prompt as its only prompt has it moved to the transcribe slot.
  useEffect(() => {
    if (!audioCapable) return;
    const f = latest.current;
    const r = f.record;
    if (r.system_prompt_transcribe && r.audio_mode) return;
    const text = env.current.t;
    const transcription = text("prompt.audio_transcription");
    const record: Connection =
      !r.system_prompt_transcribe && r.system_prompt === transcription
        ? {
            ...r,
            system_prompt: text("prompt.audio_answer"),
            system_prompt_transcribe: transcription,
            audio_mode: "transcribe",
          }
        : {
            ...r,
            system_prompt_transcribe: r.system_prompt_transcribe || transcription,
            audio_mode: r.audio_mode || "transcribe",
          };
    setForm({ ...f, record });
    if (record.connection_id) void autoSave(record);
  }, [form.record.connection_id, form.record.model_id, audioCapable, autoSave, setForm]);

  return {
    form,
    provider,
    audioCapable,
    audioMode,
    promptMember,
    formElement,
    otherHas,
    setText,
    saveNow,
    chooseProvider,
    changeModel,
    leaveModel,
    toggleCapability,
    toggleFormDefault,
    setAudioMode,
    resetPrompt,
    setAuthMethod,
    typeSecret,
    leaveSecret,
    startEdit,
    cancel,
    createChild,
    toggleCardDefault,
    deleteConnection,
  };
}

export type ConnectionFormApi = ReturnType<typeof useConnectionForm>;
