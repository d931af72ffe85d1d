import { invoke } from "../ipc";

// The page's ways of opening a web address in the system browser, shared by
// every view:
//
//   openWebLink(url)                 the agent's open_url command
//   openWithOpener(url, failureLog)  the opener plugin (token pages' links)
//   openExternalLink(url)            the shell plugin; a failure is only logged
//
// Only http and https addresses are opened at all: anything else (javascript:,
// file:, a custom scheme) is refused before it reaches the opener or the page.
// When the opener fails, the page opens the address itself, in a new browsing
// context that gets neither a handle on this page nor its address (not so
// for openExternalLink, which opens nothing itself).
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

// A web address from outside (a token's website or channels) opened through
// the opener plugin; when that fails, in a new browsing context as above. The
// failure is logged under `failureLog`.
export async function openWithOpener(url: string, failureLog: string): Promise<void> {
  if (!isWebLink(url)) {
    console.error("Refused to open a link that is not http or https");
    return;
  }
  try {
    await invoke("plugin:opener|open_url", { url });
  } catch (error) {
    console.error(failureLog, error);
    window.open(url, "_blank", "noopener,noreferrer");
  }
}

// The links of the token card and the settings pages: handed to the system
// handler through the shell plugin. A failure is only logged; the page opens
// nothing itself.
export async function openExternalLink(url: string): Promise<void> {
  if (!isWebLink(url)) {
    console.error("Refused to open a link that is not http or https");
    return;
  }
  try {
    await invoke("plugin:shell|open", { path: url });
  } catch (error) {
    console.error("Failed to open external link:", error);
  }
}
