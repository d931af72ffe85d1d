// The user's acceptance of the terms, kept per wallet in the agent's key-value
// table. The agent reads the same key before it lets trading turn real, so an
// acceptance for one wallet never counts for another.
export const TOS_KEY_PREFIX = "accepted_tos_v1:";

export function tosKey(publicKey: string): string {
  return TOS_KEY_PREFIX + publicKey;
}

/** The stored record, keys in this order: accepted, at (Unix ms), public_key. */
export function tosRecord(publicKey: string, acceptedAtMs: number): string {
  return JSON.stringify({ accepted: true, at: acceptedAtMs, public_key: publicKey });
}

export const TERMS_TITLE = "VEXARIN – RISK NOTICE & USER RESPONSIBILITY AGREEMENT";

export const TERMS_TEXT = `${TERMS_TITLE}

By using Vexarin, including its simulation mode, analytics, signals or auto-trading features, you agree to the following:

1. User-Controlled Auto-Trading
Vexarin includes automated trading features. Auto-trading is OFF by default. You alone decide to turn it on or off. Every trade executed while auto-trading is enabled is authorised by you and made at your own risk.

2. No Guarantees
Vexarin does not guarantee any profit, accuracy or outcome. Market conditions, liquidity, volatility and external routing can cause losses, including the loss of all funds committed. Vexarin provides tools, not financial advice.

3. User Responsibility
You alone choose whether to use auto-trading, and you alone choose its settings, your wallet, your funds and your strategy. You understand that automated trades may execute quickly and without manual confirmation. You remain in control of your wallet at all times.

4. No Liability
You release the makers of Vexarin from any liability for lost funds, market conditions, volatility, incorrect settings, failed, delayed or unexpected transactions, smart-contract or external protocol issues, and the behaviour of auto-trading once you have enabled it.

5. Third-Party Protocols
Trades are routed through external protocols such as Jupiter. Failures, delays or changes of these protocols are not the responsibility of Vexarin.

6. Acceptance
By enabling auto-trading you confirm that you understand the risks, accept full responsibility for all trades, will not hold the makers of Vexarin liable, and use the platform at your own risk.

If you do not agree, do not enable auto-trading and discontinue use of the Service.`;
