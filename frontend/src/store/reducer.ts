import type { ActiveDefaults, AppAction, AppState, Settings } from "./types";

export const initialState: AppState = {
  status: "initializing",
  actions: [],
  connections: [],
  providers: [],
  settings: null,
  uiText: {},
  history: [],
  activeDefaults: {},
  clipboardPreview: null,
};

export function activeDefaultsOf(settings: Settings | null | undefined): ActiveDefaults {
  const routing = settings?.routing_defaults;
  const result: ActiveDefaults = {};
  if (routing?.default_llm_connection_id) result.llm = routing.default_llm_connection_id;
  if (routing?.default_stt_connection_id) result.stt = routing.default_stt_connection_id;
  if (routing?.default_vision_connection_id) result.vision = routing.default_vision_connection_id;
  return result;
}

export function appReducer(state: AppState, action: AppAction): AppState {
  switch (action.type) {
    case "SET_STATUS":
      return { ...state, status: action.payload };
    case "SET_DATA": {
      const { actions, uiText, settings, connections, providers } = action.payload;
      return {
        ...state,
        actions,
        uiText,
        settings,
        connections,
        providers,
        activeDefaults: activeDefaultsOf(settings),
      };
    }
    case "SET_HISTORY":
      return { ...state, history: action.payload };
    case "UPDATE_SETTINGS":
      return { ...state, settings: action.payload, activeDefaults: activeDefaultsOf(action.payload) };
    case "UPDATE_CONNECTIONS":
      return { ...state, connections: action.payload };
    case "SET_CLIPBOARD_PREVIEW":
      return { ...state, clipboardPreview: action.payload };
    default:
      return state;
  }
}
