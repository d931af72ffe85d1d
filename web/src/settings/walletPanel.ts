// The wallet panel of the Settings page's first section. The page reaches the
// panel only through this file, so that the panel can live in its own folder
// and grow apart from the page. Until it is built here, a plain stand-in holds
// its place.
import { createElement } from "react";

export function SecurePrivateKeyManagement() {
  return createElement("div", { "data-testid": "wallet-panel" }, "Wallet management is not available yet.");
}
