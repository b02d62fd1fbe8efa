// The start picture, shown in the main window until the settings have arrived.
export default function Splash() {
  return (
    <div className="splash-screen">
      <div className="splash-glass">
        <img className="splash-icon" src="/icon-32.png" alt="" draggable={false} />
        <div className="splash-title">Korvala</div>
        <div className="splash-message">So much power takes a moment to boot up</div>
        <div className="splash-dots">
          <span />
          <span />
          <span />
        </div>
      </div>
    </div>
  );
}
