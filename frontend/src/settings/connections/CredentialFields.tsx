// Where the provider is reached and how the connection signs in. Secret fields are
// write-only: they hold only what was typed here, never what is stored.
import { openUrl } from "../../api/bridge";
import { logError } from "../../lib/logError";
import { fillText, splitAtPlaceholder } from "../../lib/text";
import type { Provider } from "../../store/types";
import type { FormState, SecretField, TextMember } from "./useConnectionForm";

const STORED_MARK_SHORT = "••••••••";
const STORED_MARK_LONG = "•".repeat(32);

interface CredentialFieldsProps {
  form: FormState;
  provider: Provider | undefined;
  parentName: string;
  t: (key: string) => string;
  onText: (member: TextMember, value: string) => void;
  onLeaveText: () => void;
  onAuthMethod: (method: string) => void;
  onSecret: (field: SecretField, value: string) => void;
  onLeaveSecret: () => void;
}

export function AuthMethodField({ form, provider, t, onAuthMethod }: CredentialFieldsProps) {
  const methods = provider?.supported_auth_methods ?? [];
  if (methods.length <= 1 || form.record.parent_id) return null;
  return (
    <label className="conn-field">
      <span className="conn-field__label">{t("label.auth_method")}</span>
      <select value={form.record.auth_method || "api_key"} onChange={(e) => onAuthMethod(e.target.value)}>
        {methods.map((m) => (
          <option key={m} value={m}>
            {t(m === "oauth2" ? "label.auth_oauth2" : "label.auth_api_key")}
          </option>
        ))}
      </select>
    </label>
  );
}

export function EndpointField({ form, provider, t, onText, onLeaveText }: CredentialFieldsProps) {
  if (!provider?.requires_endpoint || form.record.parent_id) return null;
  return (
    <input
      type="text"
      className="conn-field__input"
      aria-label={t("placeholder.endpoint_url")}
      placeholder={t("placeholder.endpoint_url")}
      value={form.record.endpoint_url ?? ""}
      onChange={(e) => onText("endpoint_url", e.target.value)}
      onBlur={onLeaveText}
    />
  );
}

// Uncontrolled on purpose: the typed text stays in the field's live value and never
// reaches the markup.
function SecretInput(props: {
  label: string;
  placeholder: string;
  onChange: (value: string) => void;
  onLeave: () => void;
}) {
  return (
    <input
      type="password"
      className="conn-field__input"
      autoComplete="off"
      aria-label={props.label}
      placeholder={props.placeholder}
      defaultValue=""
      onChange={(e) => props.onChange(e.target.value)}
      onBlur={props.onLeave}
    />
  );
}

export function FormError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="conn-error" role="alert">
      {text}
    </p>
  );
}

// A stored secret is only hinted at, and only while nothing has been typed over it.
function showsStored(form: FormState, typed: string): boolean {
  return form.editing && form.existingSecret && typed === "";
}

export function OAuthFields(props: CredentialFieldsProps) {
  const { form, t, onText, onLeaveText, onSecret, onLeaveSecret } = props;
  if (form.record.auth_method !== "oauth2" || form.record.parent_id) return null;
  const secrets: { field: SecretField; key: string; typed: string }[] = [
    { field: "clientId", key: "placeholder.client_id", typed: form.clientId },
    { field: "clientSecret", key: "placeholder.client_secret", typed: form.clientSecret },
    { field: "appKey", key: "placeholder.app_key", typed: form.appKey },
  ];
  return (
    <>
      <input
        type="text"
        className="conn-field__input"
        aria-label={t("placeholder.token_url")}
        placeholder={t("placeholder.token_url")}
        value={form.record.token_url ?? ""}
        onChange={(e) => onText("token_url", e.target.value)}
        onBlur={onLeaveText}
      />
      {secrets.map((s) => (
        <SecretInput
          key={`${s.field}-${form.secretGeneration}`}
          label={t(s.key)}
          placeholder={showsStored(form, s.typed) ? `${STORED_MARK_SHORT} ${t(s.key)}` : t(s.key)}
          onChange={(v) => onSecret(s.field, v)}
          onLeave={onLeaveSecret}
        />
      ))}
      <FormError text={form.secretError} />
    </>
  );
}

function ApiKeyHelp({ provider, t }: { provider: Provider; t: (key: string) => string }) {
  const url = provider.api_key_help_url;
  if (!url) return null;
  const text = t("hint.api_key_help");
  const [before, after] = splitAtPlaceholder(text, "{url}") ?? [`${text} `, ""];
  const open = (e: React.MouseEvent) => {
    e.preventDefault();
    openUrl(url).catch((err) => logError("Failed to open link", err));
  };
  return (
    <p className="conn-hint">
      {before}
      <a href={url} target="_blank" rel="noopener noreferrer" onClick={open}>
        {provider.display_name}
      </a>
      {after}
    </p>
  );
}

export function ApiKeyField(props: CredentialFieldsProps) {
  const { form, provider, parentName, t, onSecret, onLeaveSecret } = props;
  if (form.record.parent_id) {
    return (
      <div className="conn-inherited">
        <span className="conn-field__label">{t("placeholder.api_key")}</span>
        <small>{fillText(t("label.inherited_from"), "{parent_name}", parentName)}</small>
      </div>
    );
  }
  if (form.record.auth_method === "oauth2" || provider?.requires_auth === false) return null;
  return (
    <>
      <SecretInput
        key={`apiKey-${form.secretGeneration}`}
        label={t("placeholder.api_key")}
        placeholder={showsStored(form, form.apiKey) ? STORED_MARK_LONG : t("placeholder.api_key")}
        onChange={(v) => onSecret("apiKey", v)}
        onLeave={onLeaveSecret}
      />
      <FormError text={form.secretError} />
      {provider && <ApiKeyHelp provider={provider} t={t} />}
    </>
  );
}

export function ApiVersionField({ form, provider, t, onText, onLeaveText }: CredentialFieldsProps) {
  if ((provider?.supported_auth_methods ?? []).length <= 1 || form.record.parent_id) return null;
  return (
    <input
      type="text"
      className="conn-field__input"
      aria-label={t("placeholder.api_version")}
      placeholder={t("placeholder.api_version")}
      value={form.record.api_version ?? ""}
      onChange={(e) => onText("api_version", e.target.value)}
      onBlur={onLeaveText}
    />
  );
}

export type { CredentialFieldsProps };
