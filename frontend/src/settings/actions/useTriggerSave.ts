import { useCallback } from "react";
import { fillText } from "../../lib/text";
import { logError } from "../../lib/logError";
import type { Action } from "../../store/types";
import { actionName, findTriggerOwner, type TriggerMember } from "./actionModel";

const FAILURE_TEXT: Record<TriggerMember, string> = {
  direct_hotkey: "error.save_hotkey_failed",
  mouse_trigger: "error.save_mouse_trigger_failed",
};

interface TriggerSaveDeps {
  latest: (id: string) => Action | undefined;
  allLatest: () => Action[];
  save: (record: Action) => Promise<void>;
  reload: () => Promise<unknown>;
  t: (key: string) => string;
  alert: (message: string) => void;
  confirm: (message: string, action: () => void) => void;
}

// Writes what a trigger editor returned. A trigger another action already has is only
// taken over after the user agrees, and is then removed from that action first.
export function useTriggerSave({ latest, allLatest, save, reload, t, alert, confirm }: TriggerSaveDeps) {
  return useCallback(
    (actionId: string, member: TriggerMember, value: string | null) => {
      const run = async (steps: () => Promise<void>) => {
        try {
          await steps();
          await reload();
        } catch (e) {
          logError(`Failed to save ${member}`, e);
          alert(t(FAILURE_TEXT[member]));
        }
      };

      const self = latest(actionId);
      if (!self) return;
      const owner = value ? findTriggerOwner(allLatest(), actionId, member, value) : undefined;
      if (!owner) {
        void run(() => save({ ...self, [member]: value || null }));
        return;
      }
      confirm(fillText(t("warn.hotkey_duplicate"), "{action_name}", actionName(owner, t)), () => {
        void run(async () => {
          const previous = latest(owner.id) ?? owner;
          await save({ ...previous, [member]: null });
          const current = latest(actionId) ?? self;
          await save({ ...current, [member]: value });
        });
      });
    },
    [latest, allLatest, save, reload, t, alert, confirm],
  );
}
