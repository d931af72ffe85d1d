// One radar row: logo and label, price and change, market data, socials,
// the score badge and the Buy button.

import { memo, useRef, useState, type CSSProperties, type KeyboardEvent, type MouseEvent } from "react";
import { Bird, Globe, MessageCircle, TrendingUp } from "lucide-react";
import { cx } from "./classNames";
import type { RadarBridge, RadarToken } from "./radarStore";
import {
  changeText,
  devShare,
  holdersText,
  liquidityText,
  marketCapFigure,
  priceChange,
  priceFigure,
  safeImage,
  scoreBadge,
  socialLinks,
  tokenAge,
  tokenLabel,
  tokenTooltip,
  top10Text,
  txPerMinute,
  type SocialLink,
} from "./rowValues";
import { buyToken } from "./buyToken";
import s from "./LiveTokenMiniCardOptimized.module.css";

type RowProps = {
  token: RadarToken;
  bridge: RadarBridge;
  onSelect: (mint: string) => void;
  // The agent's SOL/USD price; null while none is known (figures in SOL).
  solUsd?: number | null;
};

const socialIcons = { website: Globe, twitter: Bird, telegram: MessageCircle } as const;

function Logo({ image, label }: { image: string | undefined; label: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (image && failed !== image) {
    return <img className={s.logo} src={image} alt="" loading="lazy" onError={() => setFailed(image)} />;
  }
  return (
    <div className={cx(s.logo, s.placeholder)} aria-hidden="true">
      {label.charAt(0)}
    </div>
  );
}

function Column({ header, className, children }: { header: string; className?: string; children: React.ReactNode }) {
  return (
    <div className={cx(s.col, className)}>
      <div className={s.header}>{header}</div>
      <div className={s.value}>{children}</div>
    </div>
  );
}

// A value that flashes briefly each time it changes after its first
// display: the row keeps its place while the trader points at the list, so
// the flash is what says that a figure moved.
function Live({ text, title, className }: { text: string; title?: string; className?: string }) {
  const first = useRef(text);
  const changed = useRef(false);
  if (text !== first.current) changed.current = true;
  return (
    <span key={text} className={cx(className, changed.current && cx(s.flash, "value-flash"))} title={title}>
      {text}
    </span>
  );
}

function openLink(bridge: RadarBridge, link: SocialLink) {
  bridge.invoke("plugin:opener|open_url", { url: link.url }).catch((error: unknown) => {
    console.error("Failed to open link:", error);
    window.open(link.url, "_blank", "noopener,noreferrer");
  });
}

function stop(event: MouseEvent | KeyboardEvent) {
  event.stopPropagation();
}

function TokenRow({ token, bridge, onSelect, solUsd = null }: RowProps) {
  const label = tokenLabel(token);
  const change = priceChange(token);
  const dev = devShare(token);
  const badge = scoreBadge(token);
  const links = socialLinks(token);
  const price = priceFigure(token, solUsd);
  const marketCap = marketCapFigure(token, solUsd);
  const canBuy = typeof token.current_price === "number" && token.current_price > 0;
  const badgeStyle = {
    "--score-color": badge.color,
    "--score-color-alpha": `${badge.color}15`,
    "--score-glow": `${badge.color}40`,
  } as CSSProperties;

  return (
    <div
      className={cx(s.row, "token-row")}
      role="button"
      tabIndex={0}
      title={tokenTooltip(token)}
      data-testid="radar-row"
      data-mint={token.mint}
      onClick={() => onSelect(token.mint)}
      onKeyDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // A row is a button: Enter and Space both open the token (Space
        // would otherwise scroll the list).
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onSelect(token.mint);
        }
      }}
    >
      <div className={cx(s.infoCol, "token-info-col")}>
        <Logo image={safeImage(token.image)} label={label} />
        <div className={s.labelBlock}>
          <div className={s.label} title={typeof token.name === "string" ? token.name : undefined}>
            <bdi>{label}</bdi>
          </div>
          <div className={s.age}>{tokenAge(token, Date.now())}</div>
        </div>
      </div>
      <Column header={price.header} className={cx(s.priceCol, "price-col")}>
        <Live text={price.text} title={price.title} className={cx(s.price, "price-value")} />
        <div className={cx(s.change, change > 0 ? s.up : change < 0 ? s.down : s.flat)}>{changeText(change)}</div>
      </Column>
      <Column header={marketCap.header} className={cx(s.mcapCol, "mcap-col")}>
        <Live text={marketCap.text} title={marketCap.title} className="mcap-value" />
      </Column>
      <Column header="TX/M" className={cx(s.txCol, "tx-col")}>
        {txPerMinute(token)}
      </Column>
      <Column header="LIQ" className={cx(s.liqCol, "liq-col")}>
        {liquidityText(token)}
      </Column>
      <Column header="HOLDERS" className={cx(s.holdersCol, "holders-col")}>
        {holdersText(token)}
      </Column>
      <Column header="TOP 10%" className={cx(s.top10Col, "top10-col")}>
        {top10Text(token)}
      </Column>
      <Column header="DEV %" className={cx(s.devCol, "dev-col")}>
        {dev.sold ? <span className={cx(s.sold, "dev-sold-tag")}>Sold</span> : dev.text}
      </Column>
      <Column header="SOCIALS" className={cx(s.socials, "socials-col")}>
        {links.length === 0
          ? "-"
          : links.map((link) => {
              const Icon = socialIcons[link.kind];
              return (
                <button
                  key={link.kind}
                  type="button"
                  className={s.social}
                  title={link.title}
                  aria-label={link.title}
                  onKeyDown={stop}
                  onClick={(event) => {
                    event.stopPropagation();
                    openLink(bridge, link);
                  }}
                >
                  <Icon size={11} />
                </button>
              );
            })}
      </Column>
      <div className={s.actions} onClick={stop} onKeyDown={stop}>
        <div className={cx(s.badge, "score-badge")} style={badgeStyle}>
          {badge.text}
        </div>
        <button
          type="button"
          className={cx(s.buy, "buy-button")}
          title="Buy Token"
          disabled={!canBuy}
          onClick={() => void buyToken(bridge, token)}
        >
          <TrendingUp size={16} />
          Buy
        </button>
      </div>
    </div>
  );
}

// A row is redrawn only when what it shows of the token's live state moved,
// or the SOL/USD price its figures are converted with.
function sameShownState(before: RowProps, after: RowProps): boolean {
  const a = before.token;
  const b = after.token;
  return (
    before.bridge === after.bridge &&
    before.onSelect === after.onSelect &&
    before.solUsd === after.solUsd &&
    a.mint === b.mint &&
    a._lastUpdate === b._lastUpdate &&
    a.price_change_total === b.price_change_total &&
    a.current_price === b.current_price &&
    a.tx_velocity_per_minute === b.tx_velocity_per_minute &&
    a.comprehensive_score === b.comprehensive_score
  );
}

export const LiveTokenMiniCardOptimized = memo(TokenRow, sameShownState);
