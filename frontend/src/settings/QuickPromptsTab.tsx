import { useEffect, useState } from "react";
import { backendApi } from "../api/backendApi";
import { useApp } from "../store/AppContext";
import { useSettingsUpdater } from "../hooks/useSettingsUpdater";
import { useEditSnapshot } from "../hooks/useEditSnapshot";
import { logError } from "../lib/logError";
import QuickPromptCategory from "./quickPrompts/QuickPromptCategory";
import QuickPromptCard from "./quickPrompts/QuickPromptCard";
import QuickPromptForm from "./quickPrompts/QuickPromptForm";
import {
  QP_CATEGORIES,
  moveWithinCategory,
  newQuickPrompt,
  removePrompt,
  replacePrompt,
  type QuickPrompt,
  type QuickPromptSwitchKey,
} from "./quickPrompts/quickPromptModel";
import { useQuickPromptList } from "./quickPrompts/useQuickPromptList";
import "./quickPrompts/quickPrompts.css";

export interface QuickPromptsTabProps {
  alert?: (message: string) => void;
  confirm?: (message: string, action: () => void) => void;
}

const fallbackConfirm = (message: string, action: () => void) => {
  if (window.confirm(message)) action();
};

export default function QuickPromptsTab({ confirm = fallbackConfirm }: QuickPromptsTabProps) {
  const { state, refreshData, t } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const { takeSnapshot, getSnapshot, clearSnapshot } = useEditSnapshot<QuickPrompt>();
  const { list, currentList, saveList } = useQuickPromptList();
  const settings = state.settings as unknown as Partial<Record<QuickPromptSwitchKey, boolean>> | null;

  const [folded, setFolded] = useState<ReadonlySet<string>>(() => new Set());
  const [editing, setEditing] = useState<{ id: string; focusLabel: boolean } | null>(null);
  const [scrollTarget, setScrollTarget] = useState<string | null>(null);

  useEffect(() => {
    if (!scrollTarget) return;
    const el = Array.from(document.querySelectorAll<HTMLElement>("[data-qp-id]")).find(
      (node) => node.dataset.qpId === scrollTarget,
    );
    if (!el) return;
    el.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
    setScrollTarget(null);
  }, [scrollTarget, list, folded]);

  const unfold = (type: string) =>
    setFolded((prev) => {
      if (!prev.has(type)) return prev;
      const next = new Set(prev);
      next.delete(type);
      return next;
    });

  const toggleFold = (type: string) =>
    setFolded((prev) => {
      const next = new Set(prev);
      if (next.has(type)) next.delete(type);
      else next.add(type);
      return next;
    });

  const changePrompt = (id: string, change: Partial<QuickPrompt>) => {
    const current = currentList().find((p) => p.id === id);
    if (!current) return;
    void saveList(replacePrompt(currentList(), { ...current, ...change }));
  };

  const endEdit = () => {
    setEditing(null);
    clearSnapshot();
  };

  const startEdit = (prompt: QuickPrompt) => {
    takeSnapshot(prompt);
    setEditing({ id: prompt.id, focusLabel: true });
  };

  const cancelEdit = () => {
    const kept = getSnapshot();
    endEdit();
    if (kept && currentList().some((p) => p.id === kept.id)) {
      void saveList(replacePrompt(currentList(), kept));
    }
  };

  const askDelete = (id: string) =>
    confirm(t("confirm.delete_action"), () => {
      if (editing?.id === id) endEdit();
      void saveList(removePrompt(currentList(), id));
    });

  const add = () => {
    const prompt = newQuickPrompt(t("label.new_quick_prompt"));
    clearSnapshot();
    setEditing({ id: prompt.id, focusLabel: true });
    unfold(prompt.for_content_type);
    setScrollTarget(prompt.id);
    void saveList([...currentList(), prompt]);
  };

  const changeContentType = (id: string, type: string) => {
    unfold(type);
    setScrollTarget(id);
    setEditing((e) => (e && e.id === id ? { id, focusLabel: false } : e));
    changePrompt(id, { for_content_type: type });
  };

  const move = (id: string, delta: -1 | 1) => {
    const next = moveWithinCategory(currentList(), id, delta);
    if (next) void saveList(next);
  };

  const setCategoryShown = async (key: QuickPromptSwitchKey, shown: boolean) => {
    try {
      await updateSetting({ [key]: shown });
      await refreshData();
    } catch (e) {
      logError(`Failed to save ${key}`, e);
    }
  };

  const restoreDefaults = () =>
    confirm(t("confirm.restore_default_quick_prompts"), async () => {
      try {
        await backendApi.restoreDefaultQuickPrompts();
        await refreshData();
      } catch (e) {
        logError("Failed to restore default quick prompts", e);
      }
    });

  return (
    <div className="settings-tab qp-tab">
      <div className="qp-tab__header">
        <h3>{t("label.quick_prompts")}</h3>
        <div className="qp-tab__header-buttons">
          <button type="button" className="secondary" onClick={restoreDefaults}>
            {t("label.restore_defaults")}
          </button>
          <button type="button" onClick={add}>
            {t("label.add_quick_prompt")}
          </button>
        </div>
      </div>
      {QP_CATEGORIES.map((category) => {
        const prompts = list.filter((p) => p.for_content_type === category.type);
        return (
          <QuickPromptCategory
            key={category.type}
            category={category}
            count={prompts.length}
            folded={folded.has(category.type)}
            shown={settings?.[category.switchKey] !== false}
            t={t}
            onToggleFold={() => toggleFold(category.type)}
            onShownChange={(shown) => void setCategoryShown(category.switchKey, shown)}
          >
            {prompts.length === 0 ? (
              <div className="qp-category__empty">{t("label.no_quick_prompts")}</div>
            ) : (
              prompts.map((prompt, i) =>
                editing?.id === prompt.id ? (
                  <QuickPromptForm
                    key={prompt.id}
                    prompt={prompt}
                    focusLabel={editing.focusLabel}
                    t={t}
                    onChange={(change) => changePrompt(prompt.id, change)}
                    onContentTypeChange={(type) => changeContentType(prompt.id, type)}
                    onCancel={cancelEdit}
                    onDelete={() => askDelete(prompt.id)}
                  />
                ) : (
                  <QuickPromptCard
                    key={prompt.id}
                    prompt={prompt}
                    isFirst={i === 0}
                    isLast={i === prompts.length - 1}
                    t={t}
                    onMove={(delta) => move(prompt.id, delta)}
                    onToggle={(enabled) => changePrompt(prompt.id, { enabled })}
                    onEdit={() => startEdit(prompt)}
                    onDelete={() => askDelete(prompt.id)}
                  />
                ),
              )
            )}
          </QuickPromptCategory>
        );
      })}
    </div>
  );
}
