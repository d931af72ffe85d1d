// The token metrics header at the top of the chart panel: identity with the
// copy and social buttons, the live figures, and the manual trade form.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Bird, Check, Copy, Globe, MessageCircle } from "lucide-react";
import type { HandedTokenData } from "../frame/views";
import { cx } from "../radar/classNames";
import { useRadarToken } from "../radar/TokensProvider";
import { openWithOpener } from "../setup/openWebLink";
import { ManualTrading } from "./ManualTrading";
import {
  changeClass,
  isPlaceholder,
  isRecord,
  metricsFromRecord,
  metricsFromUpdate,
  metricTexts,
  scoreClass,
  tokenIdentity,
  type SocialKind,
  type TokenMetricsValues,
  type TokenRecord,
} from "./tokenValues";
import { useTokenEvents } from "./useTokenUpdates";
import s from "./TokenMetrics.module.css";

export type TokenMetricsProps = {
  selectedMint: string;
  tokenMetadata?: TokenRecord | null;
  sharedTokenData?: TokenRecord | null;
  tradeTokenData?: HandedTokenData | null;
};

const LOG = "[TokenMetrics]";
const COPIED_MS = 2000;

const SOCIAL: Record<SocialKind, { title: string; Icon: typeof Globe; failure: string }> = {
  website: { title: "Website", Icon: Globe, failure: "❌ Failed to open website:" },
  twitter: { title: "Twitter", Icon: Bird, failure: "❌ Failed to open Twitter:" },
  telegram: { title: "Telegram", Icon: MessageCircle, failure: "❌ Failed to open Telegram:" },
};

function hasFields(value: unknown): value is Record<string, unknown> {
  return isRecord(value) && Object.keys(value).length > 0;
}

function Logo({ image }: { image: string | undefined }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!image || failed === image) return null;
  return <img className={cx(s.logo, "token-logo-small")} src={image} alt="" onError={() => setFailed(image)} />;
}

function CopyButton({ mint }: { mint: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(mint);
      setCopied(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (failure) {
      console.error(`${LOG} Failed to copy mint address:`, failure);
    }
  };
  const title = copied ? "Copied!" : "Copy mint address";
  return (
    <button type="button" className={cx(s.copy, "copy-mint-btn")} title={title} aria-label={title} onClick={() => void copy()}>
      {copied ? <Check size={14} /> : <Copy size={14} />}
    </button>
  );
}

function Metric({ label, text, className, extra }: { label: string; text: string; className?: string; extra?: string }) {
  return (
    <div className={cx(s.item, "metric-item", extra)}>
      <span className={cx(s.label, "metric-label")}>{label}</span>
      <span
        className={cx(s.value, "metric-value", isPlaceholder(text) && cx(s.placeholder, "metric-placeholder"), className && cx(s[className], className))}
      >
        {text}
      </span>
    </div>
  );
}

export function TokenMetrics({ selectedMint, tokenMetadata, sharedTokenData, tradeTokenData }: TokenMetricsProps) {
  const radarRecord = useRadarToken(selectedMint);
  const [metrics, setMetrics] = useState<TokenMetricsValues>({});
  const [connected, setConnected] = useState(false);
  const connectedRef = useRef(false);

  useEffect(() => {
    setMetrics({});
    setConnected(false);
    connectedRef.current = false;
  }, [selectedMint]);

  // A record from the view fills the figures until the token's own updates
  // arrive. From then on the updates alone set them: the view hands on the
  // same updates a moment later, with the volume in SOL where the update's
  // is in dollars, and the header would flicker between the two.
  const handed = hasFields(sharedTokenData) ? sharedTokenData : hasFields(tokenMetadata) ? tokenMetadata : null;
  useEffect(() => {
    if (handed && !connectedRef.current) setMetrics(metricsFromRecord(handed));
  }, [handed]);

  // Each update sets every figure: of a frame's updates the newest stands.
  useTokenEvents("individual-token-update", selectedMint, (updates) => {
    setMetrics(metricsFromUpdate(updates[updates.length - 1]));
    connectedRef.current = true;
    setConnected(true);
  });

  const identitySource: TokenRecord | null | undefined = hasFields(tradeTokenData)
    ? tradeTokenData
    : (handed ?? radarRecord);
  const identity = tokenIdentity(identitySource);
  const texts = metricTexts(metrics);

  const openSocial = (kind: SocialKind, url: string) => void openWithOpener(url, SOCIAL[kind].failure);

  return (
    <div className={cx(s.header, "token-metrics-header-fusion")} data-testid="token-metrics">
      <div className={cx(s.titleRow, "token-title-row")}>
        <div className={cx(s.titleLeft, "token-title-left")}>
          <Logo image={identity.image} />
          <h3 className={cx(s.name, "token-name-compact")}>
            <bdi>{identity.name}</bdi> (<bdi>{identity.symbol}</bdi>)
          </h3>
          {selectedMint && <CopyButton mint={selectedMint} />}
        </div>
        <div className={cx(s.socials, "social-links-inline")}>
          {identity.links.map(({ kind, url }) => {
            const { title, Icon } = SOCIAL[kind];
            const onKeyDown = (event: KeyboardEvent) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                openSocial(kind, url);
              }
            };
            return (
              <span
                key={kind}
                className={cx(s.social, "social-icon-btn")}
                role="button"
                tabIndex={0}
                title={title}
                aria-label={title}
                onClick={() => openSocial(kind, url)}
                onKeyDown={onKeyDown}
              >
                <Icon size={14} />
              </span>
            );
          })}
        </div>
      </div>
      <div className={cx(s.metrics, "token-metrics-compact")}>
        <Metric label="CHANGE" text={texts.change} className={changeClass(metrics.change)} />
        <Metric label="PRICE" text={texts.price} />
        <Metric label="MCAP" text={texts.marketCap} />
        <Metric label="LIQ" text={texts.liquidity} />
        <Metric label="VOL (SOL)" text={texts.volume} />
        <Metric label="SCORE" text={texts.score} className={scoreClass(metrics.score)} extra={cx(s.scoreItem, "score-item")} />
        {!connected && (
          <div className={cx(s.item, "metric-item")}>
            <span className={cx(s.dot, "status-dot", "offline")} />
          </div>
        )}
      </div>
      <ManualTrading mint={selectedMint} tokenPrice={metrics.price} tokenSymbol={identity.symbol} tokenImage={identity.image} />
    </div>
  );
}
