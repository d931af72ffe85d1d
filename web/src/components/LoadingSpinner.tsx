import s from "./LoadingSpinner.module.css";

export type SpinnerSize = "small" | "medium" | "large";

const sizeClass: Record<SpinnerSize, string> = { small: s.small, medium: s.medium, large: s.large };

// A turning ring; with `overlay` it sits centred on a layer over the whole window.
export function LoadingSpinner({ size = "medium", overlay = false }: { size?: SpinnerSize; overlay?: boolean }) {
  const spinner = <div className={`${s.spinner} ${sizeClass[size]} spinner spinner-${size}`} role="status" aria-label="Loading" />;
  if (!overlay) return spinner;
  return <div className={`${s.overlay} loading-overlay`}>{spinner}</div>;
}
