import { customParamsOf, listText, readList } from "./genericFields";
import {
  formSections,
  readNumber,
  shownNumber,
  withCustom,
  withNumber,
  type Field,
  type NumberField,
  type Params,
} from "./strategyFields";
import s from "./StrategySettings.module.css";

export type StrategyFormProps = {
  strategy: string;
  params: Params;
  onChange: (params: Params) => void;
  disabled?: boolean;
};

function inputId(field: Field): string {
  if (field.kind === "switch") return `toggle-${field.key}`;
  return field.kind === "number" && field.place === "entry" ? "strategy-entry_threshold" : `strategy-param-${field.key}`;
}

// The parameters form of one strategy: its own form for the four strategies
// that have one, else a field per custom parameter.
export function StrategyForm({ strategy, params, onChange, disabled = false }: StrategyFormProps) {
  const custom = customParamsOf(params);

  const control = (field: Field) => {
    const id = inputId(field);
    if (field.kind === "switch") {
      return (
        <div className={`${s.switchRow} strategy-switch`} key={id}>
          <label className={s.switchLabel} htmlFor={id}>
            <input
              id={id}
              type="checkbox"
              role="switch"
              className={s.switchInput}
              checked={custom?.[field.key] === true}
              disabled={disabled}
              onChange={(event) => onChange(withCustom(params, field.key, event.target.checked))}
            />
            <span className={s.switchTrack} aria-hidden="true" />
            <span>{field.label}</span>
          </label>
          <small className={s.hint}>{field.hint}</small>
        </div>
      );
    }
    if (field.kind === "list") {
      return (
        <div className={s.field} key={id}>
          <label htmlFor={id}>{field.label}</label>
          <input
            id={id}
            type="text"
            className={s.input}
            placeholder="Comma-separated values"
            value={listText(custom?.[field.key])}
            disabled={disabled}
            onChange={(event) => onChange(withCustom(params, field.key, readList(event.target.value)))}
          />
          <small className={s.hint}>{field.hint}</small>
        </div>
      );
    }
    return numberInput(field, id);
  };

  const numberInput = (field: NumberField, id: string) => {
    const shown = shownNumber(field, params);
    return (
      <div className={s.field} key={id}>
        <label htmlFor={id}>{field.label}</label>
        <input
          id={id}
          type="number"
          className={s.input}
          min={field.min}
          max={field.max}
          step={field.step}
          value={Number.isFinite(shown) ? shown : ""}
          disabled={disabled}
          onChange={(event) => onChange(withNumber(field, params, readNumber(field, event.target.value)))}
        />
        <small className={s.hint}>{field.hint}</small>
      </div>
    );
  };

  return (
    <div className={`${s.form} strategy-form`} data-testid="strategy-form">
      {formSections(strategy, params).map((section, index) => (
        <div className={s.formSection} key={section.title ?? `section-${index}`}>
          {section.title && <h4 className={s.formSectionTitle}>{section.title}</h4>}
          {section.description && <p className={s.formSectionDescription}>{section.description}</p>}
          {section.fields.map(control)}
        </div>
      ))}
    </div>
  );
}
