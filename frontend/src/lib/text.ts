// The catalogue's text, or the key itself when there is none (or it is empty).
export function lookupText(uiText: Record<string, string>, key: string): string {
  const text = uiText[key];
  return typeof text === "string" && text !== "" ? text : key;
}

// Plain replacement of the first occurrence; a function replacer keeps "$&" and
// friends in the value literal.
export function fillText(text: string, placeholder: string, value: string): string {
  return text.replace(placeholder, () => value);
}

// For texts that embed a link: the parts before and after the placeholder, or
// null when the text has none.
export function splitAtPlaceholder(text: string, placeholder: string): [string, string] | null {
  const at = text.indexOf(placeholder);
  if (at < 0) return null;
  return [text.slice(0, at), text.slice(at + placeholder.length)];
}
