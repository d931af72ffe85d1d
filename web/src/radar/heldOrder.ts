// The order the radar shows while it holds still (the pointer is over the
// list or a row has focus): the rows keep the places they had when the hold
// began, each with its latest values; tokens that arrived since go below
// them, tokens that left drop out. `pending` counts the places whose token
// differs from the score order, i.e. the rows that move once the hold ends.

import type { RadarToken } from "./radarStore";

export type HeldList = { shown: RadarToken[]; pending: number };

export function holdOrder(held: readonly string[], tokens: readonly RadarToken[]): HeldList {
  const byMint = new Map<string, RadarToken>();
  for (const token of tokens) byMint.set(token.mint, token);
  const shown: RadarToken[] = [];
  const placed = new Set<string>();
  for (const mint of held) {
    const token = byMint.get(mint);
    if (token && !placed.has(mint)) {
      shown.push(token);
      placed.add(mint);
    }
  }
  for (const token of tokens) if (!placed.has(token.mint)) shown.push(token);
  let pending = 0;
  shown.forEach((token, i) => {
    if (tokens[i]?.mint !== token.mint) pending += 1;
  });
  return { shown, pending };
}
