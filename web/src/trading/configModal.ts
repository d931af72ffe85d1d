// The trading settings dialog as the Trading view opens it. The view reaches
// the dialog only through this module.
export { TradingConfigModal } from "./config/TradingConfigModal";
