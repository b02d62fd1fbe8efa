// Quick-prompt records as the settings document holds them, and the list edits the tab makes.

export interface QuickPrompt {
  id: string;
  label: string;
  prompt_text: string;
  enabled: boolean;
  for_content_type: string;
  left_action: string;
  right_action: string;
}

export type QuickPromptSwitchKey = "show_qp_image" | "show_qp_text_language" | "show_qp_text_general";

export interface QuickPromptCategoryInfo {
  type: string;
  caption: string;
  switchKey: QuickPromptSwitchKey;
  switchLabel: string;
}

export const QP_CATEGORIES: readonly QuickPromptCategoryInfo[] = [
  {
    type: "image",
    caption: "label.qp_category_image",
    switchKey: "show_qp_image",
    switchLabel: "label.qp_show_image",
  },
  {
    type: "text_language",
    caption: "label.qp_category_text_language",
    switchKey: "show_qp_text_language",
    switchLabel: "label.qp_show_text_language",
  },
  {
    type: "text_general",
    caption: "label.qp_category_text_general",
    switchKey: "show_qp_text_general",
    switchLabel: "label.qp_show_text_general",
  },
];

export const QP_ACTIONS: readonly { value: string; caption: string }[] = [
  { value: "fill", caption: "label.qp_action_fill" },
  { value: "execute_copy", caption: "label.qp_action_execute_copy" },
  { value: "execute_paste", caption: "label.qp_action_execute_paste" },
];

// Unknown action texts are kept by the backend, so they are shown as they are.
export function actionCaption(value: string, t: (key: string) => string): string {
  const known = QP_ACTIONS.find((a) => a.value === value);
  return known ? t(known.caption) : value;
}

export function newQuickPrompt(label: string): QuickPrompt {
  return {
    id: crypto.randomUUID(),
    label,
    prompt_text: "",
    enabled: true,
    for_content_type: "image",
    left_action: "fill",
    right_action: "execute_copy",
  };
}

// Swaps the prompt with its nearest neighbour of the same category in the whole list;
// null when it already stands at that end of its category.
export function moveWithinCategory(list: QuickPrompt[], id: string, delta: -1 | 1): QuickPrompt[] | null {
  const from = list.findIndex((p) => p.id === id);
  if (from < 0) return null;
  const category = list[from].for_content_type;
  let to = from + delta;
  while (to >= 0 && to < list.length && list[to].for_content_type !== category) to += delta;
  if (to < 0 || to >= list.length) return null;
  const next = list.slice();
  next[from] = list[to];
  next[to] = list[from];
  return next;
}

export function replacePrompt(list: QuickPrompt[], prompt: QuickPrompt): QuickPrompt[] {
  return list.map((p) => (p.id === prompt.id ? prompt : p));
}

export function removePrompt(list: QuickPrompt[], id: string): QuickPrompt[] {
  return list.filter((p) => p.id !== id);
}
