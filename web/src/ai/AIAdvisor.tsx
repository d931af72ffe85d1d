import { useEffect, useRef, useState } from "react";
import { Brain, Download, RefreshCw, TriangleAlert } from "lucide-react";
import { LoadingSpinner } from "../components/LoadingSpinner";
import { PageCard } from "../components/PageCard";
import { errorText } from "../components/errorText";
import { logEscaped } from "../format/logEscaped";
import { invoke, invokeMissing } from "../ipc";
import { readModelListing, type AiModels, type AiService } from "../settings/aiKeys";
import { AIAnalysisVisual } from "./AIAnalysisVisual";
import { displayText, readAnswer } from "./analysisAnswer";
import { CustomSelect, type SelectOption } from "./CustomSelect";
import { buildReport, reportFileName, serviceDisplayName } from "./report";
import s from "./AIAdvisor.module.css";

// Each service's label names the model the agent asks it (the settings'
// AI_…_MODEL, else the provider's default) once the agent listed them.
const SERVICES: readonly { value: AiService; icon: string; name: string; note: string }[] = [
  { value: "gemini", icon: "🚀", name: "Google Gemini", note: "(Fast & Free)" },
  { value: "openai", icon: "💎", name: "OpenAI", note: "(Paid)" },
  { value: "anthropic", icon: "🧠", name: "Claude", note: "(Paid)" },
];

export function serviceOptions(models: AiModels | null): SelectOption[] {
  return SERVICES.map(({ value, icon, name, note }) => ({
    value,
    label: models ? `${icon} ${name} · ${models[value].model} ${note}` : `${icon} ${name} ${note}`,
  }));
}

const ANALYSIS_DAYS = 30;
const CUT_OFF_TEXT = "The AI response was cut off. Try using a shorter timeframe (e.g., 7 days) or refresh and try again.";
const FALLBACK_TITLES = { incomplete: "(Incomplete Response)", "text format": "(Text Format)", "parse error": "(Parse Error)" } as const;

// The AI advisor: asks the chosen service to review the last 30 days of
// trading and shows its recommendations.
export function AIAdvisor() {
  const [service, setService] = useState("gemini");
  const [loading, setLoading] = useState(false);
  const [analysis, setAnalysis] = useState<unknown>(null);
  const [error, setError] = useState("");
  const [timestamp, setTimestamp] = useState(() => Date.now());
  const [models, setModels] = useState<AiModels | null>(null);
  // Refresh and Try Again may start a run while one is pending: every run
  // takes a number, and only the latest run's answer is kept.
  const latestRun = useRef(0);

  useEffect(() => {
    invokeMissing("get_cached_ai_analysis").catch(() => undefined);
    invoke("get_ai_models")
      .then((answer) => setModels(readModelListing(answer)))
      .catch((failure: unknown) => console.error("Failed to load AI models:", errorText(failure)));
  }, []);

  const runAnalysis = async () => {
    const run = ++latestRun.current;
    setLoading(true);
    setError("");
    try {
      const data = await invoke<string>("get_ai_analysis_data", { daysBack: ANALYSIS_DAYS });
      const advice = await invoke<unknown>("get_ai_trading_advice", { aiService: service, tradingData: data });
      if (run !== latestRun.current) return;
      const now = Date.now();
      setAnalysis(advice);
      setTimestamp(now);
      invokeMissing("cache_ai_analysis", { analysis: advice, timestamp: now }).catch(() => undefined);
    } catch (failure) {
      if (run !== latestRun.current) return;
      setError(errorText(failure));
      setAnalysis(null);
    } finally {
      if (run === latestRun.current) setLoading(false);
    }
  };

  const exportReport = () => {
    const now = new Date();
    const content = buildReport(analysis, service, new Date(timestamp), now);
    invokeMissing("export_html_report", { content, filename: reportFileName(now.getTime()) }).catch((failure: unknown) =>
      console.error("Failed to export the AI analysis report:", errorText(failure)),
    );
  };

  const hasAnalysis = analysis !== null && analysis !== undefined;
  return (
    <PageCard
      title="AI Trading Advisor"
      icon={<Brain color="#64b5f6" size={24} aria-hidden />}
      description="Get real AI analysis and trading advice with structured recommendations"
      className="ai-advisor"
    >
      <div className={s.toolbar}>
        <CustomSelect value={service} onChange={setService} options={serviceOptions(models)} />
        <button type="button" className={s.primary} disabled={loading} onClick={runAnalysis}>
          {loading ? <LoadingSpinner size="small" /> : <Brain size={16} aria-hidden />}
          <span>Get AI Analysis</span>
        </button>
        {hasAnalysis && (
          <div className={s.toolbarRight}>
            <button type="button" className={s.secondary} onClick={runAnalysis}>
              <RefreshCw size={16} aria-hidden /> Refresh
            </button>
            <button type="button" className={s.secondary} onClick={exportReport}>
              <Download size={16} aria-hidden /> Export HTML/PDF
            </button>
          </div>
        )}
      </div>
      {loading && (
        <div className={s.loading} role="status">
          <p>Analyzing your trading data...</p>
          <p className={s.muted}>This can take a moment, please wait</p>
        </div>
      )}
      <div className={s.content}>
        {error ? (
          <ErrorState error={error} onRetry={runAnalysis} />
        ) : hasAnalysis ? (
          <AnalysisView analysis={analysis} service={service} timestamp={timestamp} onRetry={runAnalysis} />
        ) : (
          <Welcome />
        )}
      </div>
      <p className={s.note}>
        AI recommendations are for informational purposes only. Always validate suggestions with your own research and risk management.
      </p>
    </PageCard>
  );
}

function ErrorState({ error, onRetry }: { error: string; onRetry: () => void }) {
  const truncated = error.includes("Response Truncated");
  return (
    <div className={`${s.error} ai-error`} role="alert">
      <TriangleAlert size={32} color="#ef4444" aria-hidden />
      <h3>{truncated ? "Response Truncated" : "AI Service Error"}</h3>
      {truncated ? (
        <>
          <p>{CUT_OFF_TEXT}</p>
          <p>Suggestions:</p>
          <ul>
            <li>Reduce the analysis timeframe to 7 days</li>
            <li>Try a different AI service (Gemini often works better)</li>
            <li>Wait a moment and retry the analysis</li>
          </ul>
        </>
      ) : (
        // The service's own words may be in it: drawn as the log shows them.
        <p className={s.errorText}>{logEscaped(error)}</p>
      )}
      <button type="button" className={s.primary} onClick={onRetry}>
        Try Again
      </button>
    </div>
  );
}

function AnalysisView({ analysis, service, timestamp, onRetry }: { analysis: unknown; service: string; timestamp: number; onRetry: () => void }) {
  const read = readAnswer(analysis);
  if (read.kind === "structured") return <AIAnalysisVisual analysis={read.document} />;
  return (
    <div className={`${s.fallback} ai-fallback`} data-fallback={read.fallback}>
      <div className={s.fallbackHeader}>
        <h3>
          {serviceDisplayName(service)} Analysis {FALLBACK_TITLES[read.fallback]}
        </h3>
        <span className={s.muted}>{new Date(timestamp).toLocaleString()}</span>
      </div>
      {read.fallback === "incomplete" && (
        <div className={s.warning}>
          <h4>Response Truncated</h4>
          <p>{CUT_OFF_TEXT}</p>
          <button type="button" className={s.primary} onClick={onRetry}>
            Try Again
          </button>
        </div>
      )}
      {read.fallback === "text format" && (
        <div className={s.info}>
          <h4>AI Analysis Complete</h4>
          <p>The AI provided a detailed analysis in text format. The recommendations are shown below.</p>
        </div>
      )}
      <pre className={s.raw}>{logEscaped(displayText(analysis))}</pre>
    </div>
  );
}

function Welcome() {
  return (
    <div className={`${s.welcome} ai-welcome`}>
      <Brain size={48} color="#64b5f6" aria-hidden />
      <h3>Welcome to AI Trading Advisor</h3>
      <p>
        Get comprehensive AI-powered analysis of your trading performance. Our AI will analyze your trade history, identify patterns, and provide
        actionable recommendations to improve your trading strategy.
      </p>
      <div className={s.features}>
        {[
          ["📊", "Performance Analysis"],
          ["🎯", "Strategic Recommendations"],
          ["📈", "Market Insights"],
          ["⚡", "Real-time Analysis"],
        ].map(([icon, label]) => (
          <div key={label} className={s.feature}>
            <span aria-hidden>{icon}</span>
            <span>{label}</span>
          </div>
        ))}
      </div>
      <p className={s.muted}>Click "Get AI Analysis" to start your comprehensive trading analysis.</p>
    </div>
  );
}
