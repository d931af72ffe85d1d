// The token card under the chart: activity, market, AI & risk figures and the
// token's social links, following the token's updates (at most one applied
// per 100 ms) and reporting each record it takes to the view.

import { useEffect, useRef, useState } from "react";
import { Bird, Globe, MessageCircle } from "lucide-react";
import { invoke } from "../ipc";
import { cx } from "../radar/classNames";
import { openExternalLink } from "../setup/openWebLink";
import { Colored } from "./Colored";
import { activityRows, marketRows, riskRows, withEventNames, type CardRow } from "./tokenCardValues";
import { isRecord, tokenLinks, type SocialKind, type TokenRecord } from "./tokenValues";
import { useThrottledCallback } from "./useThrottledCallback";
import { useTokenUpdates } from "./useTokenUpdates";
import s from "./LiveTokenCardWithAI.module.css";

export type LiveTokenCardWithAIProps = {
  mint: string;
  initialData?: TokenRecord | null;
  onTokenDataUpdate?: (record: TokenRecord) => void;
};

const LOG = "[LiveTokenCardWithAI]";
export const UPDATE_WINDOW_MS = 100;

const LINKS: Record<SocialKind, { label: string; title: string; Icon: typeof Globe }> = {
  website: { label: "Website", title: "Visit Website", Icon: Globe },
  twitter: { label: "Twitter", title: "Follow on Twitter", Icon: Bird },
  telegram: { label: "Telegram", title: "Join Telegram", Icon: MessageCircle },
};

function hasFields(value: unknown): value is TokenRecord {
  return isRecord(value) && Object.keys(value).length > 0;
}

function Section({ title, rows, className }: { title: string; rows: CardRow[]; className: string }) {
  return (
    <div className={cx(s.section, className)}>
      <div className={cx(s.title, "activity-title")}>{title}</div>
      <div className={cx(s.grid, "activity-grid")}>
        {rows.map(({ label, value }) => (
          <div key={label} className={cx(s.item, "activity-item")}>
            <span className={s.label}>{label}</span>
            <span className={s.value}>
              {value.kind === "text" ? (
                value.text
              ) : value.kind === "colored" ? (
                <Colored {...value.props} />
              ) : (
                <span style={{ color: value.color, fontWeight: 700 }}>{value.text}</span>
              )}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}

function SocialSection({ record }: { record: TokenRecord }) {
  const links = tokenLinks(record);
  return (
    <div className={cx(s.section, "token-section")}>
      <div className={cx(s.title, "activity-title")}>Social Links</div>
      <div className={cx(s.grid, "activity-grid")}>
        {links.length === 0 ? (
          <div className={cx(s.item, "activity-item")}>
            <span className={s.label}>No social links available</span>
            <span className={s.value}>-</span>
          </div>
        ) : (
          links.map(({ kind, url }) => {
            const { label, title, Icon } = LINKS[kind];
            return (
              <div key={kind} className={cx(s.item, "activity-item")}>
                <span className={cx(s.label, s.linkLabel)}>
                  <Icon size={12} />
                  {label}
                </span>
                <button
                  type="button"
                  className={cx(s.link, "social-link-icon")}
                  title={title}
                  aria-label={title}
                  onClick={() => void openExternalLink(url)}
                >
                  <Icon size={16} />
                </button>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}

export function LiveTokenCardWithAI({ mint, initialData, onTokenDataUpdate }: LiveTokenCardWithAIProps) {
  // The latest update of the token, or the agent's cached record asked for
  // when the view had none to hand over.
  const [live, setLive] = useState<TokenRecord | null>(null);
  const handed = hasFields(initialData) ? initialData : null;
  const record = handed ?? live;

  const mintRef = useRef(mint);
  mintRef.current = mint;
  const report = useRef(onTokenDataUpdate);
  report.current = onTokenDataUpdate;

  useEffect(() => setLive(null), [mint]);

  // The view hands a radar record while the radar holds the token: that one
  // is shown and reported (the radar keeps it current). Without one, each
  // update the card takes is shown and reported.
  useEffect(() => {
    if (record) report.current?.(record);
  }, [record]);

  const needsFirstRecord = mint !== "" && record === null;
  useEffect(() => {
    if (!needsFirstRecord) return;
    let current = true;
    invoke<unknown>("get_token_data_by_mint", { mint }).then(
      (answer) => {
        // No record (the cache does not hold the token): the first update fills the card.
        if (current && isRecord(answer) && answer.mint === mint) {
          setLive((now) => now ?? withEventNames(answer));
        }
      },
      (failure: unknown) => console.error(`${LOG} Failed to fetch initial token data:`, failure),
    );
    return () => {
      current = false;
    };
  }, [mint, needsFirstRecord]);

  // An update held back by the throttle is dropped when the mint has changed since.
  const applyUpdate = useThrottledCallback((update: TokenRecord) => {
    if (update.mint === mintRef.current) setLive(update);
  }, UPDATE_WINDOW_MS);
  useTokenUpdates(mint, (updates) => applyUpdate(updates[updates.length - 1]), { listenUnsubscribed: false, logTag: LOG });

  if (!record) {
    return (
      <div className={cx(s.card, s.loading, "token-card")} data-testid="token-card">
        <span className={s.spinner} aria-hidden="true" />
        <span>Loading token data...</span>
      </div>
    );
  }

  return (
    <div className={cx(s.card, "token-card")} data-testid="token-card">
      <Section title="Token Activity" rows={activityRows(record)} className="token-activity" />
      <Section title="Market" rows={marketRows(record)} className="token-section" />
      <Section title="AI & Risk" rows={riskRows(record)} className="token-section" />
      <SocialSection record={record} />
    </div>
  );
}
