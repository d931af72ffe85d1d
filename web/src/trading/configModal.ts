// The trading settings dialog as the Trading view opens it. The view reaches
// the dialog only through this module.
import { createElement } from "react";

export type TradingConfigModalProps = { open: boolean; onClose: () => void };

/** Stand-in until the settings dialog is in place: a plain dialog with its title. */
export function TradingConfigModal({ open, onClose }: TradingConfigModalProps) {
  if (!open) return null;
  return createElement(
    "div",
    { role: "dialog", "aria-label": "Trading Configuration", "data-testid": "trading-config-modal" },
    createElement("h3", null, "Trading Configuration"),
    createElement("button", { type: "button", onClick: onClose }, "✕"),
  );
}
