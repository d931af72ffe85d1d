// The radar's loading panel: the cache clean-up and load as the agent
// reports them, then a short "Cache Ready!" view.

import { useEffect, useRef, useState } from "react";
import { cx } from "./classNames";
import type { EventName } from "../ipc";
import type { RadarBridge } from "./radarStore";
import s from "./RadarLoading.module.css";

type Phase = "cleanup" | "cache_loading" | "complete";

const COMPLETION_MS = 2000;

type Progress = { current: number; total: number; percentage: number };

function num(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function str(value: unknown, fallback: string): string {
  return typeof value === "string" && value !== "" ? value : fallback;
}

export function RadarLoading({ bridge }: { bridge: RadarBridge }) {
  const [phase, setPhase] = useState<Phase>("cleanup");
  const [message, setMessage] = useState("Nettoyage en cours...");
  const [progress, setProgress] = useState<Progress>({ current: 0, total: 0, percentage: 0 });
  const [token, setToken] = useState({ mint: "", symbol: "UNK" });
  const [result, setResult] = useState({ loaded: 0, topScore: 0 });
  const [showCompletion, setShowCompletion] = useState(false);
  const done = useRef(false);

  useEffect(() => {
    let alive = true;
    let completionTimer: ReturnType<typeof setTimeout> | undefined;
    const complete = () => {
      done.current = true;
      setPhase("complete");
      setShowCompletion(true);
      completionTimer = setTimeout(() => setShowCompletion(false), COMPLETION_MS);
    };
    const handlers: Partial<Record<EventName, (payload: Record<string, unknown>) => void>> = {
      "initial-loading-state-change": (p) => {
        if (p.isLoading === true && p.phase === 1) {
          setPhase("cleanup");
          setMessage("Nettoyage des anciens tokens...");
          setShowCompletion(false);
        } else if (p.isLoading === true && p.phase === 2) {
          setPhase("cache_loading");
          setMessage("Chargement du cache...");
          setShowCompletion(false);
        } else if (p.isLoading === false && p.phase === 3) {
          complete();
        }
      },
      "cache-init-progress": (p) => {
        setProgress({ current: num(p.current), total: num(p.total), percentage: num(p.percentage) });
        setToken({ mint: str(p.mint, ""), symbol: str(p.symbol, "UNK") });
        setPhase("cache_loading");
      },
      "cache-init-complete": (p) => {
        setResult({ loaded: num(p.successfully_loaded), topScore: num(p.top_score) });
        complete();
      },
    };
    const unlisteners: Array<() => void> = [];
    for (const [event, handle] of Object.entries(handlers)) {
      bridge
        .listen(event as EventName, ({ payload }) => {
          if (done.current) return;
          handle(typeof payload === "object" && payload !== null ? (payload as Record<string, unknown>) : {});
        })
        .then(
          (unlisten) => (alive ? unlisteners.push(unlisten) : unlisten()),
          (error: unknown) => console.error(`Failed to listen for ${event}:`, error),
        );
    }
    return () => {
      alive = false;
      clearTimeout(completionTimer);
      for (const unlisten of unlisteners) unlisten();
    };
  }, [bridge]);

  if (showCompletion) {
    return (
      <div className={cx(s.panel, "radar-loading-modern")}>
        <div className={s.doneSign}>✅</div>
        <h3 className={s.title}>Cache Ready!</h3>
        <p className={s.text}>
          Successfully loaded {result.loaded} tokens
          <br />
          Top score: {result.topScore.toFixed(1)}
        </p>
      </div>
    );
  }

  const counting = phase === "cache_loading" && progress.total > 0;
  const title =
    phase === "cleanup"
      ? "Nettoyage initial..."
      : counting
        ? `Chargement tokens... ${progress.current}/${progress.total}`
        : message || "Initialisation...";
  const percent = Math.min(100, Math.max(0, progress.percentage));
  return (
    <div className={cx(s.panel, "radar-loading-modern")}>
      <div className={s.spinner} role="status" aria-label="Loading" />
      <h3 className={s.title}>{title}</h3>
      {counting && (
        <div className={s.progress}>
          <div className={s.percent}>{percent}%</div>
          <div className={s.track}>
            <div className={s.fill} style={{ width: `${percent}%` }} />
          </div>
          <div className={s.processing}>
            Processing: <bdi>{token.symbol}</bdi> ({token.mint})
          </div>
        </div>
      )}
      {phase === "cleanup" ? (
        <p className={s.text}>
          Suppression des tokens orphelins pour optimiser les performances.
          <br />
          Cette étape assure la cohérence des données.
        </p>
      ) : (
        <p className={s.text}>
          Vexarin recalcule les scores complets pour tous les tokens.
          <br />
          Synchronisation parfaite avec la base de données garantie.
        </p>
      )}
    </div>
  );
}
