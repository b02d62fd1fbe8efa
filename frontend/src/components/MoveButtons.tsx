// The up and down buttons of a card in a reorderable list.
export function MoveButtons(props: {
  t: (key: string) => string;
  upDisabled: boolean;
  downDisabled: boolean;
  onMove: (delta: -1 | 1) => void;
}) {
  const { t } = props;
  return (
    <>
      <button
        type="button"
        className="secondary icon-button"
        title={t("tooltip.move_up")}
        aria-label={t("tooltip.move_up")}
        disabled={props.upDisabled}
        onClick={() => props.onMove(-1)}
      >
        ▲
      </button>
      <button
        type="button"
        className="secondary icon-button"
        title={t("tooltip.move_down")}
        aria-label={t("tooltip.move_down")}
        disabled={props.downDisabled}
        onClick={() => props.onMove(1)}
      >
        ▼
      </button>
    </>
  );
}
