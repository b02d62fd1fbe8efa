import { createContext, useCallback, useContext, useEffect, useMemo, useReducer, type ReactNode } from "react";
import { lookupText } from "../lib/text";
import { loadData, loadHistory } from "./loaders";
import { appReducer, initialState } from "./reducer";
import { startApp } from "./startup";
import type { AppContextValue } from "./types";

export { appReducer, initialState } from "./reducer";

const AppContext = createContext<AppContextValue | null>(null);

export function AppProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(appReducer, initialState);

  const refreshData = useCallback(() => loadData(dispatch), []);
  const refreshHistory = useCallback(() => loadHistory(dispatch), []);

  useEffect(
    () => startApp({ dispatch, refreshData, refreshHistory }),
    [refreshData, refreshHistory],
  );

  const t = useCallback((key: string) => lookupText(state.uiText, key), [state.uiText]);

  const value = useMemo(
    () => ({ state, dispatch, refreshData, refreshHistory, t }),
    [state, refreshData, refreshHistory, t],
  );
  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppContextValue {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within an AppProvider");
  return value;
}
