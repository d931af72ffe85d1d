// What the browser checks share: a command through the page's own session, as
// the bridge sends it, a plain assertion, an element's box, and a fresh wallet
// to store.

import { generateKeyPairSync } from "node:crypto";

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// The box of a visible element. Live lists draw their rows again as they
// move (a new range after a resize or a scroll), so the row found may be gone
// when it is measured: it is then found and measured again.
export async function boxOf(locator, attempts = 20) {
  for (let attempt = 0; attempt < attempts; attempt += 1) {
    await locator.waitFor({ state: "visible", timeout: 10_000 });
    const box = await locator.boundingBox();
    if (box) return box;
  }
  throw new Error(`${locator} was drawn again each time it was measured`);
}

export function invokeFromPage(page, command, args = {}) {
  return page.evaluate(
    async ([name, body]) => {
      const secret = sessionStorage.getItem("vexarin.session");
      const reply = await fetch("/ipc/" + encodeURIComponent(name), {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Vexarin-Session": secret },
        body: JSON.stringify(body),
      }).then((r) => r.json());
      if (!reply.ok) throw new Error(`${name}: ${reply.error}`);
      return reply.value;
    },
    [command, args],
  );
}

const BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
function base58(bytes) {
  let n = BigInt("0x" + Buffer.from(bytes).toString("hex"));
  let out = "";
  while (n > 0n) {
    out = BASE58[Number(n % 58n)] + out;
    n /= 58n;
  }
  for (const b of bytes) {
    if (b !== 0) break;
    out = "1" + out;
  }
  return out;
}

// A fresh wallet: the 64-byte secret (seed and public key) in base58.
export function newWallet() {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const seed = privateKey.export({ format: "der", type: "pkcs8" }).subarray(-32);
  const pub = publicKey.export({ format: "der", type: "spki" }).subarray(-32);
  return { secret: base58(Buffer.concat([seed, pub])), address: base58(pub) };
}
