import { Cpu, Zap } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { listen, type UnlistenFn } from "../ipc";
import { LoadingSpinner } from "../components/LoadingSpinner";
import s from "./InitializationScreen.module.css";

const STEPS = [
  { title: "Initializing System", text: "Starting Vexarin V2 engine..." },
  { title: "Loading Database", text: "Connecting to token database..." },
  { title: "Processing Tokens", text: "Recalculating comprehensive scores..." },
  { title: "Establishing Connection", text: "Connecting to real-time data feeds..." },
  { title: "Ready to Trade", text: "Vexarin V2 is ready!" },
] as const;

const READY_STEP = 4;
const EMERGENCY_DELAY_MS = 5000;
const LISTEN_FAILURE_DELAY_MS = 3000;
const COMPLETION_MS = 500;
const COMPLETION_AFTER_LISTEN_FAILURE_MS = 1500;


type Progress = { current: number; total: number; percentage: number; mint: string; symbol: string };

// Shown while the native side loads its token cache. Moves through the steps
// as the cache reports progress; if nothing arrives within five seconds it
// declares itself ready so the page is never stuck here.
export function InitializationScreen() {
  const [step, setStep] = useState(1);
  const [text, setText] = useState<string>(STEPS[1].text);
  const [progress, setProgress] = useState<Progress>({ current: 0, total: 0, percentage: 0, mint: "", symbol: "UNK" });
  const [result, setResult] = useState({ loaded: 0, topScore: 0 });
  const [completionShown, setCompletionShown] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const emergency = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let active = true;
    const stops: UnlistenFn[] = [];
    const later = (ms: number, action: () => void) => {
      timers.current.push(setTimeout(() => active && action(), ms));
    };
    const cancelEmergency = () => {
      if (emergency.current !== null) clearTimeout(emergency.current);
      emergency.current = null;
    };
    const ready = (completionMs: number) => {
      setStep(READY_STEP);
      setText(STEPS[READY_STEP].text);
      setCompletionShown(true);
      later(completionMs, () => setCompletionShown(false));
    };

    emergency.current = setTimeout(() => {
      emergency.current = null;
      if (active) ready(COMPLETION_MS);
    }, EMERGENCY_DELAY_MS);

    Promise.all([
      listen("cache-init-progress", ({ payload }) => {
        if (!active) return;
        cancelEmergency();
        setProgress({
          current: payload?.current ?? 0,
          total: payload?.total ?? 0,
          percentage: payload?.percentage ?? 0,
          mint: payload?.mint ?? "",
          symbol: payload?.symbol || "UNK",
        });
        setStep(2);
        setText(STEPS[2].text);
      }),
      listen("cache-init-complete", ({ payload }) => {
        if (!active) return;
        cancelEmergency();
        setResult({ loaded: payload?.successfully_loaded ?? 0, topScore: payload?.top_score ?? 0 });
        ready(COMPLETION_MS);
      }),
      listen("cache-cleared", () => {
        if (!active) return;
        cancelEmergency();
        ready(COMPLETION_MS);
      }),
    ].map((registration) => registration.then((stop) => (active ? stops.push(stop) : stop()))),
    ).catch((error: unknown) => {
      console.error("Failed to listen to the cache start-up events:", error);
      cancelEmergency();
      later(LISTEN_FAILURE_DELAY_MS, () => ready(COMPLETION_AFTER_LISTEN_FAILURE_MS));
    });

    return () => {
      active = false;
      cancelEmergency();
      for (const timer of timers.current) clearTimeout(timer);
      timers.current = [];
      for (const stop of stops) stop();
    };
  }, []);

  const analysing = step === 2 && progress.total > 0;
  const percentage = completionShown || step === READY_STEP ? 100 : progress.total > 0 ? progress.percentage : (step / 4) * 100;

  return (
    <div className={`${s.screen} initialization`} data-testid="initialization-screen">
      <div className={`${s.card} init-content`}>
        {completionShown ? (
          <>
            <svg className={s.check} width="80" height="80" viewBox="0 0 80 80" fill="none" aria-hidden>
              <circle cx="40" cy="40" r="38" stroke="#22c55e" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" />
              <path d="M25 42L35 52L55 28" stroke="#22c55e" strokeWidth="4" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
            <h1 className={s.heading}>System Ready!</h1>
            <p className={s.text}>
              Successfully loaded {result.loaded} tokens
              <br />
              Top score: {result.topScore.toFixed(1)}
            </p>
            <ProgressBar percentage={100} />
            <div className={s.status}>
              <Zap size={18} aria-hidden />
              <span>Ready for trading!</span>
            </div>
          </>
        ) : (
          <>
            <div className={s.ring} style={{ "--progress": percentage } as CSSProperties}>
              <LoadingSpinner size="large" />
            </div>
            <h1 className={s.heading}>{STEPS[step].title}</h1>
            <p className={s.text}>{analysing ? `Analysing token ${progress.current}/${progress.total}` : text}</p>
            {analysing && (
              <p className={s.token}>
                <bdi>{progress.symbol}</bdi>
              </p>
            )}
            <ProgressBar percentage={percentage} />
            <div className={s.status}>
              <Cpu size={18} aria-hidden />
              <span>{analysing ? "Processing comprehensive scores..." : "AI-powered token analysis in progress"}</span>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

function ProgressBar({ percentage }: { percentage: number }) {
  const clamped = Math.max(0, Math.min(100, percentage));
  return (
    <div
      className={s.bar}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(clamped)}
    >
      <div className={s.fill} style={{ width: `${clamped}%` }} />
    </div>
  );
}
