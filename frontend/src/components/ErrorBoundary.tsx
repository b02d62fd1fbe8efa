import { Component, type ErrorInfo, type ReactNode } from "react";
import { logError } from "../lib/logError";

interface Props {
  children: ReactNode;
  fallback?: ReactNode;
}

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: Error, _info: ErrorInfo): void {
    logError("React component error", error);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="error-boundary" style={{ padding: 20, textAlign: "center", color: "#ff6b6b" }}>
        <p>Something went wrong. Please restart the application.</p>
      </div>
    );
  }
}

export default ErrorBoundary;
