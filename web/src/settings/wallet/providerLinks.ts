// The RPC providers the panel points to, and the one way their sites open:
// the framework's shell plugin, which hands the address to the system
// browser. Only web addresses go there; the page never opens them itself.
import { invoke } from "../../ipc";
import { isWebLink } from "../../setup/openWebLink";

export type RpcProvider = { site: string; url: string; placeholder: string };

export const HELIUS: RpcProvider = {
  site: "helius.dev",
  url: "https://www.helius.dev/",
  placeholder: "https://mainnet.helius-rpc.com/?api-key=YOUR_API_KEY",
};

export const QUICKNODE: RpcProvider = {
  site: "quicknode.com",
  url: "https://www.quicknode.com/",
  placeholder: "https://your-endpoint.solana-mainnet.quiknode.pro/YOUR_API_KEY/",
};

export async function openProviderSite(url: string): Promise<void> {
  if (!isWebLink(url)) {
    console.error("Refused to open a link that is not http or https");
    return;
  }
  try {
    await invoke("plugin:shell|open", { path: url });
  } catch (error) {
    console.error("Failed to open provider site:", error);
  }
}
