import { backendApi } from "../api/backendApi";
import { logError } from "../lib/logError";
import type { Action, AppAction, Connection, Provider, Settings } from "./types";

type Dispatch = (action: AppAction) => void;

export async function loadData(dispatch: Dispatch): Promise<void> {
  try {
    const [actions, uiText, settings, connections, providers] = await Promise.all([
      backendApi.getActions(),
      backendApi.getUiText(),
      backendApi.getSettings(),
      backendApi.getConnections(),
      backendApi.getProviders(),
    ]);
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
