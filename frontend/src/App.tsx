import Splash from "./components/Splash";

// The application shell; the panel takes the splash's place once it exists.
export default function App() {
  return (
    <div className="app-shell">
      <Splash />
    </div>
  );
}
