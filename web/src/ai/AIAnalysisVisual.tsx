import { useState, type ReactNode } from "react";
import {
  Activity,
  ChartColumn,
  ChevronDown,
  ChevronUp,
  CircleAlert,
  CircleCheck,
  CircleX,
  DollarSign,
  FileText,
  Funnel,
  Info,
  Settings,
  Shield,
  SlidersHorizontal,
  Target,
  TrendingUp,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { AnalysisDocument } from "./analysisAnswer";
import s from "./AIAnalysisVisual.module.css";

// Every value below comes from an outside service: read defensively, shown as text.
type Row = Record<string, unknown>;
const obj = (v: unknown): Row => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Row) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const text = (v: unknown): string => (v === undefined || v === null ? "" : typeof v === "string" ? v : JSON.stringify(v));
const has = (v: unknown): boolean => v !== undefined && v !== null;

const RATING_COLOURS: Record<string, string> = {
  excellent: "#00ff88",
  good: "#3b82f6",
  moderate: "#f59e0b",
  poor: "#ef4444",
};

const CATEGORIES: Record<string, { Icon: LucideIcon; colour: string }> = {
  fees: { Icon: DollarSign, colour: "#f59e0b" },
  execution: { Icon: Zap, colour: "#8b5cf6" },
  risk_management: { Icon: Shield, colour: "#ef4444" },
  position_sizing: { Icon: Target, colour: "#3b82f6" },
  profit_protection: { Icon: TrendingUp, colour: "#10b981" },
  exit_strategy: { Icon: Activity, colour: "#f97316" },
  token_filtering: { Icon: Funnel, colour: "#06b6d4" },
  profit_taking: { Icon: ChartColumn, colour: "#84cc16" },
};
const OTHER_CATEGORY = { Icon: Settings, colour: "#6b7280" };

function Section({
  title,
  Icon,
  count,
  unit,
  startOpen = true,
  children,
}: {
  title: string;
  Icon: LucideIcon;
  count?: number;
  unit?: string;
  startOpen?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(startOpen);
  return (
    <section className={s.section}>
      <button type="button" className={s.sectionHeader} aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon size={18} aria-hidden />
        <h3>{title}</h3>
        {count !== undefined && (
          <span className={s.count}>
            {count} {unit}
          </span>
        )}
        {open ? <ChevronUp size={16} aria-hidden /> : <ChevronDown size={16} aria-hidden />}
      </button>
      {open && <div className={s.sectionBody}>{children}</div>}
    </section>
  );
}

function RecommendationCard({ name, Icon, colour, badge, row }: { name: string; Icon: LucideIcon; colour: string; badge?: string; row: Row }) {
  return (
    <div className={s.card} style={{ borderLeftColor: colour }}>
      <div className={s.cardTitle}>
        <Icon size={16} color={colour} aria-hidden />
        <strong>{name}</strong>
        {badge !== undefined && (
          <span className={s.badge} style={{ color: colour, borderColor: colour }}>
            {badge}
          </span>
        )}
      </div>
      <div className={s.values}>
        <span>Current: {text(row.current_value)}</span>
        <span aria-hidden>→</span>
        <span>
          Recommended: <strong>{text(row.recommended_value)}</strong>
        </span>
      </div>
      {has(row.reason) && <p className={s.reason}>{text(row.reason)}</p>}
      {has(row.expected_improvement) && (
        <p className={s.improvement}>
          <TrendingUp size={14} aria-hidden /> {text(row.expected_improvement)}
        </p>
      )}
    </div>
  );
}

function NamedValues({ title, values, drop }: { title: string; values: unknown; drop: string[] }) {
  const entries = Object.entries(obj(values));
  if (entries.length === 0) return null;
  const label = (key: string) => {
    let k = key;
    for (const d of drop) k = k.split(d).join(" ");
    return k.replace(/_/g, " ");
  };
  return (
    <div className={s.namedValues}>
      <h5>{title}</h5>
      {entries.map(([key, value]) => (
        <div key={key} className={s.namedValue}>
          <span>{label(key)}:</span> <span>{text(value)}</span>
        </div>
      ))}
    </div>
  );
}

// The advisor's document as sections of cards.
export function AIAnalysisVisual({ analysis }: { analysis: AnalysisDocument }) {
  const summary = has(analysis.performance_summary) ? obj(analysis.performance_summary) : null;
  const strategy = obj(analysis.strategy_analysis);
  const globals = list(strategy.global_parameters).map(obj);
  const perStrategy = list(strategy.strategy_parameters).map(obj);
  const criteria = list(obj(analysis.token_filtering).selection_criteria).map(obj);
  const execution = list(obj(analysis.trading_execution).execution_parameters).map(obj);
  const indicators = list(obj(analysis.token_metrics).key_indicators).map(obj);
  const report = has(analysis.comprehensive_report) ? obj(analysis.comprehensive_report) : null;

  return (
    <div className={`${s.visual} ai-analysis-visual`}>
      {summary && (
        <Section title="Performance Summary" Icon={ChartColumn}>
          <div className={s.badges}>
            <span
              className={s.rating}
              style={{ borderColor: RATING_COLOURS[text(summary.overall_rating).toLowerCase()] ?? "#9ca3af" }}
            >
              {text(summary.overall_rating)}
            </span>
            {has(summary.confidence_level) && <span className={s.confidence}>{text(summary.confidence_level)}% Confidence</span>}
          </div>
          <div className={s.columns}>
            <div>
              <h4>
                <CircleCheck size={16} color="#10b981" aria-hidden /> Strengths
              </h4>
              <ul>
                {list(summary.key_strengths).map((item, i) => (
                  <li key={i}>{text(item)}</li>
                ))}
              </ul>
            </div>
            <div>
              <h4>
                <CircleX size={16} color="#ef4444" aria-hidden /> Areas for Improvement
              </h4>
              <ul>
                {list(summary.main_weaknesses).map((item, i) => (
                  <li key={i}>{text(item)}</li>
                ))}
              </ul>
            </div>
          </div>
          {list(summary.immediate_actions).length > 0 && (
            <div>
              <h4>
                <Target size={16} color="#64b5f6" aria-hidden /> Immediate Actions
              </h4>
              <div className={s.grid}>
                {list(summary.immediate_actions).map((item, i) => (
                  <div key={i} className={s.action}>
                    {text(item)}
                  </div>
                ))}
              </div>
            </div>
          )}
        </Section>
      )}
      {globals.length > 0 && (
        <Section title="Global Parameter Recommendations" Icon={SlidersHorizontal} count={globals.length} unit="parameters">
          <div className={s.grid}>
            {globals.map((row, i) => {
              const category = text(row.category).toLowerCase();
              const { Icon, colour } = CATEGORIES[category] ?? OTHER_CATEGORY;
              return <RecommendationCard key={i} name={text(row.parameter)} Icon={Icon} colour={colour} badge={text(row.category)} row={row} />;
            })}
          </div>
        </Section>
      )}
      {perStrategy.length > 0 && (
        <Section title="Strategy Parameter Recommendations" Icon={Settings} count={perStrategy.length} unit="parameters">
          <div className={s.grid}>
            {perStrategy.map((row, i) => (
              <RecommendationCard key={i} name={text(row.parameter)} Icon={Activity} colour="#8b5cf6" badge={text(row.strategy_name)} row={row} />
            ))}
          </div>
        </Section>
      )}
      {criteria.length > 0 && (
        <Section title="Token Selection Criteria" Icon={Funnel} count={criteria.length} unit="criteria">
          <div className={s.grid}>
            {criteria.map((row, i) => (
              <RecommendationCard key={i} name={text(row.criterion)} Icon={Funnel} colour="#06b6d4" row={row} />
            ))}
          </div>
        </Section>
      )}
      {execution.length > 0 && (
        <Section title="Trading Execution Parameters" Icon={Zap} count={execution.length} unit="parameters">
          <div className={s.grid}>
            {execution.map((row, i) => (
              <RecommendationCard key={i} name={text(row.parameter)} Icon={Zap} colour="#8b5cf6" row={row} />
            ))}
          </div>
        </Section>
      )}
      {indicators.length > 0 && (
        <section className={s.section}>
          <div className={s.sectionHeader}>
            <Target size={18} aria-hidden />
            <h3>Key Token Metrics</h3>
          </div>
          <div className={`${s.sectionBody} ${s.grid}`}>
            {indicators.map((row, i) => {
              const importance = text(row.importance).toLowerCase();
              const Icon = importance === "critical" ? CircleAlert : importance === "high" ? TrendingUp : Info;
              return (
                <div key={i} className={s.card}>
                  <div className={s.cardTitle}>
                    <Icon size={16} aria-hidden />
                    <strong>{text(row.metric)}</strong>
                    <span className={s.badge}>{text(row.importance)}</span>
                  </div>
                  <p>
                    <strong>{text(row.recommended_range)}</strong>
                  </p>
                  <p className={s.reason}>{text(row.reason)}</p>
                </div>
              );
            })}
          </div>
        </section>
      )}
      {report && (
        <Section title="Comprehensive Analysis Report" Icon={FileText} startOpen={false}>
          {has(report.executive_summary) && (
            <div className={s.block}>
              <h4>Executive Summary</h4>
              <p>Performance Grade: {text(obj(report.executive_summary).current_performance_grade)}</p>
              <p>Optimization Potential: {text(obj(report.executive_summary).optimization_potential)}</p>
              <p>Timeline: {text(obj(report.executive_summary).expected_improvement_timeline)}</p>
              <p>Priority: {text(obj(report.executive_summary).priority_level)}</p>
            </div>
          )}
          {has(report.impact_analysis) && (
            <div className={s.block}>
              <h4>Impact Analysis</h4>
              <NamedValues title="Current Metrics" values={obj(report.impact_analysis).current_metrics} drop={[]} />
              <NamedValues title="Projected Metrics" values={obj(report.impact_analysis).projected_metrics_after_changes} drop={["projected_"]} />
            </div>
          )}
          {has(report.implementation_roadmap) && (
            <div className={s.block}>
              <h4>Implementation Roadmap</h4>
              <div className={s.grid}>
                {Object.entries(obj(report.implementation_roadmap)).map(([phase, value]) => {
                  const p = obj(value);
                  return (
                    <div key={phase} className={s.card}>
                      <strong>{phase.replace(/_/g, " ").toUpperCase()}</strong>
                      <p>{text(p.timeframe)}</p>
                      <p>Actions:</p>
                      <ul>
                        {list(p.actions).map((a, i) => (
                          <li key={i}>{text(a)}</li>
                        ))}
                      </ul>
                      <p>Expected Impact: {text(p.expected_impact)}</p>
                      <p>
                        Complexity: <span className={s.badge}>{text(p.complexity)}</span>
                      </p>
                    </div>
                  );
                })}
              </div>
            </div>
          )}
          {has(report.financial_projections) && (
            <div className={s.block}>
              <h4>Financial Projections</h4>
              <NamedValues title="Current Monthly Performance" values={obj(report.financial_projections).current_monthly_performance} drop={[]} />
              <NamedValues title="Projected Monthly Performance" values={obj(report.financial_projections).projected_monthly_performance} drop={["estimated_"]} />
            </div>
          )}
        </Section>
      )}
    </div>
  );
}
