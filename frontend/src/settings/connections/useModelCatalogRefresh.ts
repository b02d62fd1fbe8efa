// Fetches the public model list again: once, quietly, when the tab opens, and on the
// refresh button, which tells the user when it failed.
import { useCallback, useEffect, useRef, useState } from "react";
import { backendApi } from "../../api/backendApi";
import { errorMessage, logError } from "../../lib/logError";
import { fillText } from "../../lib/text";

export function useModelCatalogRefresh(options: {
  refreshData: () => Promise<void>;
  alert: (message: string) => void;
  t: (key: string) => string;
}): { refreshing: boolean; refresh: (silent: boolean) => Promise<void> } {
  const env = useRef(options);
  env.current = options;
  const [refreshing, setRefreshing] = useState(false);
  const running = useRef(false);

  const refresh = useCallback(async (silent: boolean) => {
    if (running.current) return;
    running.current = true;
    setRefreshing(true);
    const tell = (detail: string) => {
      if (!silent) env.current.alert(fillText(env.current.t("error.model_refresh_failed"), "{0}", detail));
    };
    try {
      const reply = await backendApi.refreshModelCatalog();
      if (reply?.status === "ok") {
        await env.current.refreshData();
      } else {
        tell(typeof reply?.message === "string" ? reply.message : "");
      }
    } catch (e) {
      logError("Failed to refresh models", e);
      tell(errorMessage(e));
    } finally {
      running.current = false;
      setRefreshing(false);
    }
  }, []);

  const opened = useRef(false);
  useEffect(() => {
    if (opened.current) return;
    opened.current = true;
    void refresh(true);
  }, [refresh]);

  return { refreshing, refresh };
}
