import { useEffect, useState } from "react";
import { invoke } from "../ipc";

export type LiveScore = { comprehensive_score: number; macd_signal: string };

type ScoreFields = { comprehensive_score?: unknown; macd_signal?: unknown } | null;

export function scoreOf(record: NonNullable<ScoreFields>): LiveScore {
  const score = record.comprehensive_score;
  const signal = record.macd_signal;
  return {
    comprehensive_score: typeof score === "number" && Number.isFinite(score) ? score : 0,
    macd_signal: typeof signal === "string" && signal !== "" ? signal : "Neutral",
  };
}

// Rows of the same token share one question for its stored data: a book of
// hundreds of trades over a few dozen tokens opens with a few dozen requests.
// An answer serves the rows that open within a few seconds of it.
const STORED_ANSWER_MS = 5_000;
const storedAnswers = new Map<string, { at: number; answer: Promise<ScoreFields> }>();

// Sending a request costs the page a millisecond or more, and the first rows
// of a large book would send dozens in one task: the questions go out a few
// per task, from the task after the rows were drawn.
export const QUESTIONS_PER_TASK = 4;
const waiting: Array<() => void> = [];
let draining = false;

function drain(): void {
  for (let sent = 0; sent < QUESTIONS_PER_TASK && waiting.length > 0; sent++) waiting.shift()!();
  if (waiting.length > 0) setTimeout(drain, 0);
  else draining = false;
}

function paced<T>(send: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    waiting.push(() => void send().then(resolve, reject));
    if (!draining) {
      draining = true;
      setTimeout(drain, 0);
    }
  });
}

function storedScore(mint: string): Promise<ScoreFields> {
  const now = Date.now();
  const held = storedAnswers.get(mint);
  if (held && now - held.at < STORED_ANSWER_MS) return held.answer;
  const answer = paced(() => invoke<ScoreFields>("get_token_data_by_mint", { mint }));
  storedAnswers.set(mint, { at: now, answer });
  // A failure is not kept: the next row asks again.
  answer.catch(() => {
    if (storedAnswers.get(mint)?.answer === answer) storedAnswers.delete(mint);
  });
  return answer;
}

/** Forgets the shared answers (for tests). */
export function forgetStoredScores(): void {
  storedAnswers.clear();
  waiting.length = 0;
  draining = false;
}

// The token's current score and MACD signal for an open trade's row: asked
// once from the stored token data, then followed from the token's updates.
// The updates come through the radar's token list (`live`), which takes every
// "individual-token-update" and hands them on once a frame: with hundreds of
// rows and hundreds of updates a second, one listener and one render per
// frame instead of one per row and update. Null until either answered (the
// row then shows the values at buy).
export function useLiveTokenScore(
  mint: string | undefined,
  enabled: boolean,
  live: { comprehensive_score?: number | null; macd_signal?: string | null } | null,
): LiveScore | null {
  const [stored, setStored] = useState<LiveScore | null>(null);

  useEffect(() => {
    if (!enabled || !mint) return;
    let active = true;
    storedScore(mint).then(
      (answer) => {
        if (active && answer && typeof answer === "object" && Object.keys(answer).length > 0) setStored(scoreOf(answer));
      },
      (error: unknown) => console.error(`Failed to load the score of ${mint}:`, error),
    );
    return () => {
      active = false;
    };
  }, [mint, enabled]);

  if (live && (live.comprehensive_score != null || live.macd_signal != null)) return scoreOf(live);
  return stored;
}
