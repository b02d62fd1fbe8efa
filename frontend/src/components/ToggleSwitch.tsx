export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  // Only the look and the accessibility state: a click still reports, the owner decides.
  disabled?: boolean;
  id?: string;
  title?: string;
  "aria-label"?: string;
  className?: string;
}

export default function ToggleSwitch({
  checked,
  onChange,
  disabled = false,
  id,
  title,
  "aria-label": ariaLabel,
  className,
}: ToggleSwitchProps) {
  const classes = ["toggle-switch"];
  if (disabled) classes.push("toggle-switch--disabled");
  if (className) classes.push(className);
  return (
    <label className={classes.join(" ")} title={title}>
      <input
        id={id}
        type="checkbox"
        role="switch"
        className="toggle-switch__input"
        checked={checked}
        aria-checked={checked}
        aria-disabled={disabled || undefined}
        aria-label={ariaLabel}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="toggle-switch__track" aria-hidden="true">
        <span className="toggle-switch__thumb" />
      </span>
    </label>
  );
}
