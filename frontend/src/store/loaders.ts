import { backendApi, backendWrites } from "../api/backendApi";
import { logError } from "../lib/logError";
import type { Action, AppAction, Connection, Provider, Settings } from "./types";

type Dispatch = (action: AppAction) => void;

// A load that started before a newer load, or before a change it may not have
// seen, must not overwrite the newer state when it finishes late.
let loadGeneration = 0;

export async function loadData(dispatch: Dispatch): Promise<void> {
  const generation = ++loadGeneration;
  const writesAtStart = backendWrites();
  try {
    const [actions, uiText, settings, connections, providers] = await Promise.all([
      backendApi.getActions(),
      backendApi.getUiText(),
      backendApi.getSettings(),
      backendApi.getConnections(),
      backendApi.getProviders(),
    ]);
    if (generation !== loadGeneration) return;
    if (writesAtStart !== backendWrites()) return loadData(dispatch);
    dispatch({
      type: "SET_DATA",
      payload: {
        actions: actions as Action[],
        uiText,
        settings: settings as Settings,
        connections: connections as Connection[],
        providers: providers as Provider[],
      },
    });
    dispatch({ type: "SET_STATUS", payload: "connected" });
  } catch (e) {
    logError("Failed to refresh data", e);
    dispatch({ type: "SET_STATUS", payload: "offline" });
  }
}

export async function loadHistory(dispatch: Dispatch): Promise<void> {
  try {
    const history = await backendApi.getHistory();
    dispatch({ type: "SET_HISTORY", payload: history });
  } catch (e) {
    logError("Failed to refresh history", e);
  }
}
