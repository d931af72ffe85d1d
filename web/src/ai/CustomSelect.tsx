import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { ChevronDown } from "lucide-react";
import s from "./CustomSelect.module.css";

export type SelectOption = { value: string; label: string };

export type CustomSelectProps = {
  value: string;
  onChange: (value: string) => void;
  options: readonly SelectOption[];
  placeholder?: string;
  className?: string;
  disabled?: boolean;
};

// The advisor's drop-down: a combo box whose list opens under it, driven by
// the mouse or by the arrow keys, Enter and Escape.
export function CustomSelect({ value, onChange, options, placeholder = "Select...", className = "", disabled = false }: CustomSelectProps) {
  const [open, setOpen] = useState(false);
  const [marked, setMarked] = useState(-1);
  const root = useRef<HTMLDivElement>(null);
  const optionRefs = useRef<(HTMLLIElement | null)[]>([]);

  const close = () => {
    setOpen(false);
    setMarked(-1);
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [open]);

  useEffect(() => {
    if (open && marked >= 0) optionRefs.current[marked]?.scrollIntoView?.({ block: "nearest", behavior: "smooth" });
  }, [open, marked]);

  const toggle = () => {
    if (disabled) return;
    if (open) {
      close();
      return;
    }
    const current = options.findIndex((o) => o.value === value);
    setMarked(current >= 0 ? current : 0);
    setOpen(true);
  };

  const pick = (option: SelectOption) => {
    onChange(option.value);
    close();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (!open || options.length === 0) return;
    switch (event.key) {
      case "ArrowDown":
        event.preventDefault();
        setMarked((m) => (m + 1) % options.length);
        break;
      case "ArrowUp":
        event.preventDefault();
        setMarked((m) => (m <= 0 ? options.length - 1 : m - 1));
        break;
      case "Enter":
        event.preventDefault();
        if (marked >= 0) pick(options[marked]);
        break;
      case "Escape":
        event.preventDefault();
        close();
        break;
    }
  };

  const chosen = options.find((o) => o.value === value);
  return (
    <div ref={root} className={`${s.select} custom-select ${className}`.trim()}>
      <button
        type="button"
        role="combobox"
        aria-label="Select timeframe"
        aria-expanded={open}
        aria-haspopup="listbox"
        className={`${s.trigger} ${open ? s.open : ""}`}
        disabled={disabled}
        onClick={toggle}
        onKeyDown={onKeyDown}
      >
        <span className={chosen ? s.value : s.placeholder}>{chosen ? chosen.label : placeholder}</span>
        <ChevronDown size={16} aria-hidden className={s.chevron} />
      </button>
      {open && (
        <ul role="listbox" className={s.list}>
          {options.map((option, index) => (
            <li
              key={option.value}
              ref={(el) => {
                optionRefs.current[index] = el;
              }}
              role="option"
              aria-selected={option.value === value}
              className={`${s.option} ${index === marked ? s.marked : ""} ${option.value === value ? s.selected : ""}`}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => pick(option)}
            >
              {option.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
