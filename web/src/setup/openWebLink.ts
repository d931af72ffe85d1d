import { invoke } from "../ipc";

// Opens a web address in the system browser through the native opener. Only
// http and https addresses are opened at all: anything else (javascript:,
// file:, a custom scheme) is refused before it reaches the opener or the page.
// When the opener fails, the page opens the address itself, in a new browsing
// context that gets neither a handle on this page nor its address.
export function isWebLink(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

export async function openWebLink(url: string): Promise<void> {
  if (!isWebLink(url)) {
    console.error("Refused to open a link that is not http or https");
    return;
  }
  try {
    await invoke("open_url", { url });
  } catch (error) {
    console.error("Failed to open URL:", error);
    window.open(url, "_blank", "noopener,noreferrer");
  }
}
