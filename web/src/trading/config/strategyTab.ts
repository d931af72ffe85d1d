// The dialog's third tab. The dialog shares its busy flag and its message line
// with it; the tab's own forms live beside this file's importers.
import { createElement, type ReactElement } from "react";

export type StrategySettingsTabProps = {
  busy: boolean;
  setBusy: (busy: boolean) => void;
  notify: (message: string, type: "success" | "error") => void;
};

export function StrategySettingsTab(_props: StrategySettingsTabProps): ReactElement {
  return createElement("div", { className: "strategy-settings-tab" }, "Strategy Settings");
}
