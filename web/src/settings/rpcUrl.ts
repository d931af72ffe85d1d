// The RPC URL rule the agent applies before its settings take a URL, checked
// here first so that a form refuses before it sends anything:
//
//   https://<host>[:port][/path][?query]   any host
//   http://<host>[:port][/path][?query]    a loopback host only: localhost,
//                                          127.0.0.0/8 or [::1]
//
// The URL carries the provider's API key, so plain http is for a node or a
// market on this machine only. No user information, no spaces or control
// characters, a port in 1..65535. The words are the agent's own; both sides
// are tested against one table (tests/data/rpc/rpc_url_cases.json).

const HTTPS = "https://";
const HTTP = "http://";

const allDigits = (text: string) => /^[0-9]+$/.test(text);

function validPort(port: string): boolean {
  if (!allDigits(port) || port.length > 5) return false;
  const value = Number(port);
  return value >= 1 && value <= 65535;
}

// Four decimal parts of 0..255 without leading zeros, the first 127.
function isLoopbackV4(host: string): boolean {
  const parts = host.split(".");
  if (parts.length !== 4) return false;
  return parts.every((part, index) => {
    if (!allDigits(part) || part.length > 3 || (part.length > 1 && part.startsWith("0"))) return false;
    const value = Number(part);
    return value <= 255 && (index > 0 || value === 127);
  });
}

/** Why `url` is refused, naming the endpoint by `label` ("Helius", "QuickNode"); null when it is accepted. */
export function rpcUrlProblem(label: string, url: string): string | null {
  const schemeProblem = `${label} RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])`;
  const addressProblem = `${label} RPC URL is not a valid address`;

  const secure = url.startsWith(HTTPS);
  if (!secure && !url.startsWith(HTTP)) return schemeProblem;
  if (/[\u0000-\u0020\u007f]/.test(url)) return addressProblem;
  const rest = url.slice(secure ? HTTPS.length : HTTP.length);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  if (authority.includes("@")) return addressProblem;

  let host: string;
  let bracketed = false;
  if (authority.startsWith("[")) {
    const close = authority.indexOf("]");
    if (close < 0) return addressProblem;
    host = authority.slice(1, close);
    const after = authority.slice(close + 1);
    if (after !== "" && (!after.startsWith(":") || !validPort(after.slice(1)))) return addressProblem;
    bracketed = true;
    if (!host.includes(":") || !/^[0-9A-Fa-f:.]+$/.test(host)) return addressProblem;
  } else {
    const colon = authority.indexOf(":");
    host = colon < 0 ? authority : authority.slice(0, colon);
    if (colon >= 0 && !validPort(authority.slice(colon + 1))) return addressProblem;
    if (!/^[A-Za-z0-9._~-]+$/.test(host)) return addressProblem;
  }

  if (secure) return null;
  const loopback = bracketed ? host === "::1" : host.toLowerCase() === "localhost" || isLoopbackV4(host);
  return loopback ? null : schemeProblem;
}
