import ErrorBoundary from "./components/ErrorBoundary";
import MainPanel from "./panel/MainPanel";
import { AppProvider } from "./store/AppContext";

export default function App() {
  return (
    <ErrorBoundary>
      <AppProvider>
        <div className="app-shell">
          <MainPanel />
        </div>
      </AppProvider>
    </ErrorBoundary>
  );
}
