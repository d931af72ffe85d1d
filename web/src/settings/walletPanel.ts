// The wallet panel of the Settings page's first section. The page reaches the
// panel only through this file, so that the panel lives in its own folder and
// grows apart from the page.
export { SecurePrivateKeyManagement } from "./wallet/SecurePrivateKeyManagement";
