import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import { watchVisibleBlur } from "./lib/compositing";
import { scrollbarsFromFirstInput } from "./lib/scrollbars";
import { pageTooltips } from "./lib/tooltips";
import "./styles.css";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  watchVisibleBlur();
  scrollbarsFromFirstInput();
  pageTooltips();
}
