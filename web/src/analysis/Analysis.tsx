// The Live Charts view: one token's page, with the candle chart panel (its
// metrics header and manual trade form inside), the token card, the MACD
// card and the token's latest transactions. The chart's starting mode and
// timeframe follow the global trading settings once; after that the user's
// choices in the chart panel stand.
import { ArrowLeft, ChartColumn } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { PageCard } from "../components/PageCard";
import { useMountState } from "../components/useMountState";
import { useTradingConfiguration } from "../components/useTradingConfiguration";
import type { HandedTokenData } from "../frame/views";
import { RadarLoading } from "../radar/RadarLoading";
import { useRadarStore, useRadarToken } from "../radar/TokensProvider";
import { chartSettingsOf, type ChartMode } from "./chartSettings";
import { LiveKLineChart } from "./LiveKLineChart";
import { LiveTokenCardWithAI, LiveTransactions, MacdIndicatorCard } from "./panels";
import { TopTokenPicker } from "./TopTokenPicker";
import s from "./Analysis.module.css";
import { isolated } from "../format/isolate";

type TokenRecord = Record<string, unknown> & { mint?: string; symbol?: string };

export type AnalysisProps = {
  selectedMint: string;
  tradeTokenData?: HandedTokenData | null;
  onBack: () => void;
};

const GENERIC = "Real-time analysis and insights for selected token";
const PREPARING_GRACE_MS = 1000;

// The page's description for the radar's record of the token.
export function analysisDescription(record: TokenRecord | undefined, mint: string): string {
  if (!record) return GENERIC;
  const symbol = typeof record.symbol === "string" && record.symbol !== "" ? record.symbol : mint;
  const score = record.comprehensive_score;
  let text = "N/A";
  if (typeof score === "number" && Number.isFinite(score)) text = score === 0 ? "0" : score.toFixed(1);
  return `${isolated(symbol)} - Score: ${text}`;
}

function AnalysisView({ selectedMint, tradeTokenData, onBack }: AnalysisProps) {
  const { bridge } = useRadarStore();
  const radarRecord = useRadarToken(selectedMint);
  const { globalConfig } = useTradingConfiguration();
  const mounted = useMountState("analysis");
  const [graceOver, setGraceOver] = useState(false);
  const [chartMode, setChartMode] = useState<ChartMode>(() => chartSettingsOf(null).mode);
  const [timeframe, setTimeframe] = useState(() => chartSettingsOf(null).timeframe);
  const [isLiveMode, setIsLiveMode] = useState(true);
  const [sharedTokenData, setSharedTokenData] = useState<TokenRecord | null>(null);
  const [synced, setSynced] = useState(false);
  // A mode or timeframe chosen on the chart before the agent's settings
  // arrived stands: the settings never undo the user's choice.
  const chosen = useRef({ mode: false, timeframe: false });
  const chooseChartMode = useCallback((mode: ChartMode) => {
    chosen.current.mode = true;
    setChartMode(mode);
  }, []);
  const chooseTimeframe = useCallback((value: string) => {
    chosen.current.timeframe = true;
    setTimeframe(value);
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => setGraceOver(true), PREPARING_GRACE_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (synced || !globalConfig) return;
    const wanted = chartSettingsOf(globalConfig);
    if (!chosen.current.mode) setChartMode(wanted.mode);
    if (!chosen.current.timeframe) setTimeframe(wanted.timeframe);
    setSynced(true);
  }, [globalConfig, synced]);

  useEffect(() => {
    setIsLiveMode(true);
    setSharedTokenData(null);
  }, [selectedMint]);

  useEffect(() => {
    if (!tradeTokenData || Object.keys(tradeTokenData).length === 0) return;
    setSharedTokenData((old) => ({ ...(old ?? {}), ...tradeTokenData }));
  }, [tradeTokenData]);

  const onTokenDataUpdate = useCallback((record: TokenRecord) => setSharedTokenData(record), []);

  const icon = <ChartColumn size={24} color="#64b5f6" />;
  const back = (
    <button type="button" className={`${s.back} back-btn`} onClick={onBack}>
      <ArrowLeft size={16} /> Back to Dashboard
    </button>
  );

  if (!mounted && !graceOver) {
    return (
      <PageCard title="Token Analysis" icon={icon} description="Preparing analysis view..." className={`no-padding ${s.page}`}>
        <RadarLoading bridge={bridge} />
      </PageCard>
    );
  }

  if (!selectedMint) {
    return (
      <PageCard title="Token Analysis" icon={icon} description={GENERIC} headerActions={back} className={`no-padding ${s.page}`}>
        <p className={`${s.noToken} no-token-selected`}>No token selected. Please select a token from the dashboard.</p>
        <TopTokenPicker />
      </PageCard>
    );
  }

  const record = radarRecord as TokenRecord | undefined;
  const actions = (
    <>
      {!record && <span className={`${s.disconnected} connection-status`}>⚠️ Disconnected</span>}
      {back}
    </>
  );
  return (
    <PageCard
      title="Token Analysis"
      icon={icon}
      description={analysisDescription(record, selectedMint)}
      headerActions={actions}
      className={`no-padding ${s.page}`}
    >
      <div className={`${s.layout} analysis-layout`}>
        <div className={`${s.main} main-content-section`}>
          <div className="chart-section">
            <LiveKLineChart
              selectedMint={selectedMint}
              sharedTokenData={sharedTokenData}
              tradeTokenData={tradeTokenData ?? null}
              isLiveMode={isLiveMode}
              chartMode={chartMode}
              chartType="candle_solid"
              timeframe={timeframe}
              onChartModeChange={chooseChartMode}
              onTimeframeChange={chooseTimeframe}
            />
          </div>
          <div className="ai-token-section">
            <div className="live-token-ai-container">
              <LiveTokenCardWithAI mint={selectedMint} initialData={record ?? null} onTokenDataUpdate={onTokenDataUpdate} />
            </div>
          </div>
          <div className="macd-section">
            <MacdIndicatorCard selectedMint={selectedMint} tokenSymbol={typeof record?.symbol === "string" ? record.symbol : "TOKEN"} />
          </div>
        </div>
        <div className={s.side}>
          <LiveTransactions selectedMint={selectedMint} isLiveMode={isLiveMode} />
        </div>
      </div>
    </PageCard>
  );
}

// The frame hands the view new inputs only with a new token or a new way back.
export const Analysis = memo(AnalysisView, (a, b) => a.selectedMint === b.selectedMint && a.onBack === b.onBack);
