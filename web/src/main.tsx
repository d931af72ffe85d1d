import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { registerChartDefinitions } from "./charts/chartDefinitions";
import { App } from "./frame/App";
import "./styles/tokens.css";
import "./styles/base.css";

// Console chatter stays out of the shipped page; errors remain visible.
try {
  const silent = () => {};
  console.log = silent;
  console.debug = silent;
  console.info = silent;
  console.warn = silent;
} catch {
  // a console that cannot be replaced keeps talking
}

// The candle charts' indicators and trade markers, before any view is shown.
registerChartDefinitions();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
