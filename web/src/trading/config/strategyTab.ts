// The dialog's third tab. The dialog shares its busy flag and its message line
// with it; the tab's own forms live in the strategy folder.
export { StrategySettingsTab } from "../strategy/StrategySettingsTab";
