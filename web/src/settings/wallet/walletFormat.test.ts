// @vitest-environment node
import { describe, expect, it } from "vitest";
import { holdingText, shortAddress, solText, syncText, type WalletInfo } from "./walletFormat";

describe("solText", () => {
  it.each<[string, WalletInfo | null, string]>([
    ["no record", null, "0.0000"],
    ["an empty record", {}, "0.0000"],
    ["SOL as a number", { sol_balance: 2.34567, total_lamports: 1 }, "2.3457"],
    ["SOL as text", { sol_balance: "0.25" }, "0.2500"],
    ["SOL 0 with lamports as text", { sol_balance: 0, total_lamports: "1500000000" }, "1.5000"],
    ["SOL \"0\" with lamports as a number", { sol_balance: "0", total_lamports: 2_000_000_000 }, "2.0000"],
    ["the ledger's balance in lamports", { balance: 750_000_000 }, "0.7500"],
    ["total_lamports before balance", { total_lamports: 1_000_000_000, balance: 5_000_000_000 }, "1.0000"],
    ["unreadable lamports", { total_lamports: "lots" }, "0.0000"],
    ["a SOL balance that is not finite", { sol_balance: Number.NaN, total_lamports: 3_000_000_000 }, "3.0000"],
  ])("%s → %s", (_what, info, text) => {
    expect(solText(info)).toBe(text);
  });
});

describe("holdingText and syncText", () => {
  it.each<[WalletInfo | null, string]>([
    [null, "0"],
    [{ vexarin_tokens: 1234567 }, "1,234,567"],
    [{ vexarin_tokens: "98765.9" }, "98,765"],
  ])("holding of %j is %s", (info, text) => {
    expect(holdingText(info)).toBe(text);
  });

  it("reads the sync time in milliseconds or seconds, and says Never without one", () => {
    const ms = Date.UTC(2026, 0, 2, 3, 4, 5);
    expect(syncText({ last_rpc_sync: ms })).toBe(new Date(ms).toLocaleString());
    expect(syncText({ lastSync: ms / 1000 })).toBe(new Date(ms).toLocaleString());
    expect(syncText({})).toBe("Never");
    expect(syncText(null)).toBe("Never");
  });
});

describe("shortAddress", () => {
  it("keeps the first and last eight characters", () => {
    expect(shortAddress("7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU")).toBe("7xKXtg2C...uJosgAsU");
    expect(shortAddress("short")).toBe("short");
  });
});
