import type { ReactNode } from "react";
import type { Limits } from "./workingCopy";
import s from "./TradingConfigModal.module.css";

export type NumberFieldProps = {
  id: string;
  label: string;
  value: number | null | undefined;
  step: number;
  limits: Limits;
  hint?: ReactNode;
  /** Gets the input's text; the field's value rule turns it into a number. */
  onChange: (text: string) => void;
};

// A labelled number input. Its limits are the input's own; the dialog brings
// the value into them when it saves.
export function NumberField({ id, label, value, step, limits, hint, onChange }: NumberFieldProps) {
  return (
    <div className={s.field}>
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        name={id}
        type="number"
        step={step}
        min={limits.min}
        max={limits.max}
        value={typeof value === "number" && Number.isFinite(value) ? value : ""}
        onChange={(event) => onChange(event.target.value)}
      />
      {hint !== undefined && <small className={s.hint}>{hint}</small>}
    </div>
  );
}

export type SwitchFieldProps = {
  id: string;
  label: ReactNode;
  checked: boolean;
  disabled?: boolean;
  hint?: ReactNode;
  onChange: (checked: boolean) => void;
};

export function SwitchField({ id, label, checked, disabled, hint, onChange }: SwitchFieldProps) {
  return (
    <div className={s.field}>
      <label className={s.switchRow} htmlFor={id}>
        <span className={s.switch}>
          <input
            id={id}
            name={id}
            type="checkbox"
            checked={checked}
            disabled={disabled}
            onChange={(event) => onChange(event.target.checked)}
          />
          <span className={s.slider} />
        </span>
        <span className={s.switchLabel}>{label}</span>
      </label>
      {hint !== undefined && <small className={s.hint}>{hint}</small>}
    </div>
  );
}

export type SegmentOption<T extends string> = { value: T; label: ReactNode; testId?: string };

/** Two or more buttons of which the one matching `value` is marked active. */
export function Segments<T extends string>({
  options,
  value,
  disabled,
  onSelect,
}: {
  options: SegmentOption<T>[];
  value: string;
  disabled?: boolean;
  onSelect: (value: T) => void;
}) {
  return (
    <div className={s.segments} role="group">
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          data-testid={option.testId}
          className={`${s.segment} ${option.value === value ? `${s.segmentActive} active` : ""}`}
          aria-pressed={option.value === value}
          disabled={disabled}
          onClick={() => onSelect(option.value)}
        >
          {option.label}
        </button>
      ))}
    </div>
  );
}
