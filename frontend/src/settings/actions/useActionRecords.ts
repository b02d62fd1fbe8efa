import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi } from "../../api/backendApi";
import { useInOrder } from "../../hooks/useInOrder";
import type { Action } from "../../store/types";

// update_action takes the whole record, and the store only catches up after the
// backend's refresh. Records sent meanwhile are kept here, shown, and used as the base
// of the next change, so a second quick edit does not resend the old values of the first.
export function useActionRecords(storeActions: Action[]) {
  const [sent, setSent] = useState<Record<string, Action>>({});
  const sentRef = useRef<Record<string, Action>>({});
  const inFlight = useRef(new Map<string, number>());
  const storeRef = useRef(storeActions);
  storeRef.current = storeActions;
  const inOrder = useInOrder();

  const publish = (next: Record<string, Action>) => {
    sentRef.current = next;
    setSent(next);
  };

  // New data from the backend replaces what was sent, except records still on their way.
  useEffect(() => {
    const kept: Record<string, Action> = {};
    for (const [id, record] of Object.entries(sentRef.current)) {
      if ((inFlight.current.get(id) ?? 0) > 0) kept[id] = record;
    }
    publish(kept);
  }, [storeActions]);

  const latest = useCallback(
    (id: string): Action | undefined => sentRef.current[id] ?? storeRef.current.find((a) => a.id === id),
    [],
  );

  const allLatest = useCallback(
    (): Action[] => storeRef.current.map((a) => sentRef.current[a.id] ?? a),
    [],
  );

  // Rejects with the backend's error; the caller decides whether anyone hears of it.
  const save = useCallback(async (record: Action): Promise<void> => {
    const id = record.id;
    inFlight.current.set(id, (inFlight.current.get(id) ?? 0) + 1);
    publish({ ...sentRef.current, [id]: record });
    try {
      await inOrder(() => backendApi.updateAction(id, record));
    } catch (e) {
      if (sentRef.current[id] === record) {
        const rest = { ...sentRef.current };
        delete rest[id];
        publish(rest);
      }
      throw e;
    } finally {
      inFlight.current.set(id, (inFlight.current.get(id) ?? 1) - 1);
    }
  }, [inOrder]);

  const actions = storeActions.map((a) => sent[a.id] ?? a);
  return { actions, latest, allLatest, save };
}
