import type { Connection, Provider } from "../../store/types";
import { fillText } from "../../lib/text";
import CapabilityRows from "./CapabilityRows";
import ChildPresets from "./ChildPresets";
import { connectionName, providerOptions } from "./connectionRules";
import {
  ApiKeyField,
  ApiVersionField,
  AuthMethodField,
  EndpointField,
  FormError,
  OAuthFields,
  type CredentialFieldsProps,
} from "./CredentialFields";
import ModelField from "./ModelField";
import PromptFields from "./PromptFields";
import type { ConnectionFormApi } from "./useConnectionForm";

interface ConnectionFormProps {
  api: ConnectionFormApi;
  connections: Connection[];
  providers: Provider[];
  refreshing: boolean;
  onRefresh: () => void;
  t: (key: string) => string;
}

export default function ConnectionForm({ api, connections, providers, refreshing, onRefresh, t }: ConnectionFormProps) {
  const { form, provider } = api;
  const r = form.record;
  const isChild = !!r.parent_id;
  const parentName = isChild
    ? connectionName(connections.find((c) => c.connection_id === r.parent_id), r.parent_id ?? "")
    : "";
  const chosen = !!r.provider_id;
  const caps = r.capabilities ?? [];
  const heading = `${t(form.editing ? "label.edit" : "label.add_new")} ${t("label.add_edit_connection")}`;
  const presets = provider?.child_presets ?? [];
  const showPresets =
    presets.length > 0 &&
    !!r.connection_id &&
    !isChild &&
    (caps.includes("llm") || caps.includes("vision")) &&
    !caps.includes("stt");

  const credentialProps: CredentialFieldsProps = {
    form,
    provider,
    parentName,
    t,
    onText: api.setText,
    onLeaveText: () => void api.saveNow(),
    onAuthMethod: (m) => void api.setAuthMethod(m),
    onSecret: api.typeSecret,
    onLeaveSecret: () => void api.leaveSecret(),
  };

  return (
    <section
      ref={(el) => {
        api.formElement.current = el;
      }}
      className="conn-form"
      aria-label={heading}
    >
      <h3 className="conn-form__heading">{heading}</h3>

      {isChild ? (
        <div className="conn-inherited" data-field="provider">
          <span>{provider?.display_name ?? r.provider_id}</span>
          <small>{fillText(t("label.inherited_from"), "{parent_name}", parentName)}</small>
        </div>
      ) : (
        <select
          className="conn-field__input"
          aria-label={t("label.select_provider")}
          value={r.provider_id}
          onChange={(e) => void api.chooseProvider(e.target.value)}
        >
          <option value="">{t("label.select_provider")}</option>
          {providerOptions(providers, r.provider_id).map((o, i) =>
            o.kind === "separator" ? (
              <option key={`separator-${i}`} disabled value={`separator-${i}`}>
                {t("label.local_providers")}
              </option>
            ) : (
              <option key={o.provider.provider_id} value={o.provider.provider_id}>
                {o.provider.display_name}
              </option>
            ),
          )}
        </select>
      )}

      <ModelField
        value={r.model_id ?? ""}
        provider={provider}
        refreshing={refreshing}
        t={t}
        onType={(v) => void api.changeModel(v, true)}
        onChoose={(id) => void api.changeModel(id, false)}
        onLeave={() => void api.leaveModel()}
        onRefresh={onRefresh}
      />

      {provider?.setup_hint && <p className="conn-hint conn-setup-hint">{provider.setup_hint}</p>}

      {showPresets && (
        <ChildPresets
          presets={presets}
          capabilities={caps}
          parentId={r.connection_id}
          connections={connections}
          t={t}
          onCreate={(p) => void api.createChild(p)}
        />
      )}

      <AuthMethodField {...credentialProps} />
      <EndpointField {...credentialProps} />
      <OAuthFields {...credentialProps} />
      <ApiKeyField {...credentialProps} />
      <ApiVersionField {...credentialProps} />
      <FormError text={form.saveError} />

      {chosen && (
        <PromptFields
          value={(r[api.promptMember] as string | null | undefined) ?? ""}
          member={api.promptMember}
          audioCapable={api.audioCapable}
          audioMode={api.audioMode}
          t={t}
          onText={api.setText}
          onLeave={() => void api.saveNow()}
          onAudioMode={(m) => void api.setAudioMode(m)}
          onReset={() => void api.resetPrompt()}
        />
      )}

      {chosen && caps.includes("stt") && (
        <div className="conn-field">
          <span className="conn-field__label">{t("label.transcription_hint")}</span>
          <textarea
            rows={2}
            aria-label={t("label.transcription_hint")}
            placeholder={t("placeholder.transcription_hint")}
            value={r.transcription_hint ?? ""}
            onChange={(e) => api.setText("transcription_hint", e.target.value)}
            onBlur={() => void api.saveNow()}
          />
        </div>
      )}

      {chosen && (
        <CapabilityRows
          capabilities={caps}
          defaultFor={r.default_for ?? []}
          otherHas={(cap) => api.otherHas(cap)}
          t={t}
          onToggle={(cap, on) => void api.toggleCapability(cap, on)}
          onStar={(cap) => void api.toggleFormDefault(cap)}
        />
      )}

      <input
        type="text"
        className="conn-field__input"
        aria-label={t("placeholder.connection_name")}
        placeholder={t("placeholder.connection_name")}
        value={r.display_name ?? ""}
        onChange={(e) => api.setText("display_name", e.target.value)}
        onBlur={() => void api.saveNow()}
      />

      {form.editing && (
        <div className="conn-form__buttons">
          <button type="button" className="secondary" onClick={() => void api.cancel()}>
            {t("label.cancel_edit")}
          </button>
        </div>
      )}
    </section>
  );
}
