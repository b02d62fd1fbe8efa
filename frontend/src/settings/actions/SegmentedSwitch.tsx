// A row of joined buttons of which one is active.
interface Segment {
  value: string;
  label: string;
  disabled?: boolean;
}

interface SegmentedSwitchProps {
  segments: Segment[];
  active: string;
  onSelect: (value: string) => void;
  className?: string;
}

export default function SegmentedSwitch({ segments, active, onSelect, className }: SegmentedSwitchProps) {
  return (
    <div className={`segmented-switch${className ? ` ${className}` : ""}`} role="group">
      {segments.map((s) => (
        <button
          key={s.value}
          type="button"
          className={`segmented-switch__part${s.value === active ? " segmented-switch__part--active" : ""}`}
          aria-pressed={s.value === active}
          disabled={s.disabled}
          onClick={() => onSelect(s.value)}
        >
          {s.label}
        </button>
      ))}
    </div>
  );
}
