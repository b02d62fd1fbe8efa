import { useCallback, useRef, useState } from "react";
import { useApp } from "../../store/AppContext";
import { useInOrder } from "../../hooks/useInOrder";
import { useSettingsUpdater } from "../../hooks/useSettingsUpdater";
import { logError } from "../../lib/logError";
import type { QuickPrompt } from "./quickPromptModel";

// The quick-prompt list is saved whole. While a save is on its way the list that was
// sent is the one shown and the base of the next change, so two quick edits never
// build on the same stale list and undo each other.
export function useQuickPromptList() {
  const { state, refreshData } = useApp();
  const { updateSetting } = useSettingsUpdater();
  const settings = state.settings as unknown as { quick_prompts?: QuickPrompt[] } | null;
  const storeList = settings?.quick_prompts ?? [];

  const storeRef = useRef(storeList);
  storeRef.current = storeList;
  const pendingRef = useRef<QuickPrompt[] | null>(null);
  const inFlight = useRef(0);
  const [pending, setPending] = useState<QuickPrompt[] | null>(null);
  const inOrder = useInOrder();

  const currentList = useCallback(() => pendingRef.current ?? storeRef.current, []);

  const saveList = useCallback(
    async (list: QuickPrompt[]) => {
      pendingRef.current = list;
      setPending(list);
      inFlight.current += 1;
      let saved = false;
      try {
        await inOrder(() => updateSetting({ quick_prompts: list }));
        saved = true;
      } catch (e) {
        logError("Failed to save quick prompts", e);
      } finally {
        inFlight.current -= 1;
        if (inFlight.current === 0) {
          pendingRef.current = null;
          setPending(null);
        }
      }
      if (saved) await refreshData();
    },
    [inOrder, updateSetting, refreshData],
  );

  return { list: pending ?? storeList, currentList, saveList };
}
