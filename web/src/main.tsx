import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./styles.css";

// Console chatter stays out of the shipped page; errors remain visible.
const silent = () => {};
console.log = silent;
console.debug = silent;
console.info = silent;
console.warn = silent;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
