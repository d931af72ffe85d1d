import { useEffect, useState } from "react";
import { useNativeEvent } from "../components/useNativeEvent";
import { invoke } from "../ipc";

export type LiveScore = { comprehensive_score: number; macd_signal: string };

type ScoreFields = { mint?: unknown; comprehensive_score?: unknown; macd_signal?: unknown; token?: unknown } | null;

function scoreOf(record: NonNullable<ScoreFields>): LiveScore {
  const score = record.comprehensive_score;
  const signal = record.macd_signal;
  return {
    comprehensive_score: typeof score === "number" && Number.isFinite(score) ? score : 0,
    macd_signal: typeof signal === "string" && signal !== "" ? signal : "Neutral",
  };
}

function sameScore(a: LiveScore | null, b: LiveScore): boolean {
  return a !== null && a.comprehensive_score === b.comprehensive_score && a.macd_signal === b.macd_signal;
}

// The token record of an update: the payload itself or its `token`.
function updatedToken(payload: ScoreFields): NonNullable<ScoreFields> | null {
  if (!payload || typeof payload !== "object") return null;
  if (payload.mint === undefined && payload.token && typeof payload.token === "object") return payload.token as ScoreFields;
  return payload;
}

// The token's current score and MACD signal for an open trade's row: asked
// once from the stored token data, then followed from the token's updates.
// Null until one of them answered (the row then shows the values at buy).
export function useLiveTokenScore(mint: string | undefined, enabled: boolean): LiveScore | null {
  const [score, setScore] = useState<LiveScore | null>(null);
  const take = (record: NonNullable<ScoreFields>) => {
    const next = scoreOf(record);
    setScore((current) => (sameScore(current, next) ? current : next));
  };

  useNativeEvent<ScoreFields>(
    "individual-token-update",
    (payload) => {
      const token = updatedToken(payload);
      if (token && token.mint === mint) take(token);
    },
    enabled && !!mint,
  );

  useEffect(() => {
    if (!enabled || !mint) return;
    let active = true;
    invoke<ScoreFields>("get_token_data_by_mint", { mint }).then(
      (answer) => {
        if (active && answer && typeof answer === "object" && Object.keys(answer).length > 0) take(answer);
      },
      (error: unknown) => console.error(`Failed to load the score of ${mint}:`, error),
    );
    return () => {
      active = false;
    };
  }, [mint, enabled]);

  return score;
}
