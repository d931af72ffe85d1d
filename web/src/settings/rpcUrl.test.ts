import { describe, expect, it } from "vitest";
import shared from "../../../tests/data/rpc/rpc_url_cases.json";
import { rpcUrlProblem } from "./rpcUrl";

type Table = {
  problems: Record<string, string>;
  cases: { url: string; problem: string | null }[];
};

// The agent's tests read the same table: one rule, the same words.
const table: Table = shared;

describe("rpcUrlProblem", () => {
  it.each(["Helius", "QuickNode"])("answers every case of the shared table for %s", (label) => {
    expect(table.cases.length).toBeGreaterThan(20);
    for (const { url, problem } of table.cases) {
      const expected = problem === null ? null : table.problems[problem].replace("{label}", label);
      expect([url, rpcUrlProblem(label, url)]).toEqual([url, expected]);
    }
  });
});
