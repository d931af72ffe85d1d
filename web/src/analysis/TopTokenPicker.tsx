// The Live Charts page without a token: the radar's best-scored tokens to
// pick from. A pick opens that token's chart through the frame's navigation
// request, as a trade row's "View live charts" does.
import { useMemo } from "react";
import { scoreColor } from "../radar/format";
import { tokenScore, type RadarToken } from "../radar/radarStore";
import { useRadarTokens } from "../radar/TokensProvider";
import { openLiveCharts } from "../trading/navigation";
import s from "./Analysis.module.css";

export const PICKER_SIZE = 8;

// The radar's list is kept ordered by score: its head is the top.
export function topTokens(tokens: readonly RadarToken[], count = PICKER_SIZE): RadarToken[] {
  return tokens.slice(0, count);
}

const text = (value: unknown): string | undefined => (typeof value === "string" && value !== "" ? value : undefined);

export function TopTokenPicker() {
  const { tokens } = useRadarTokens();
  const top = useMemo(() => topTokens(tokens), [tokens]);
  if (top.length === 0) {
    return <p className={s.pickerEmpty}>The radar holds no token yet: tokens appear here as the market trades.</p>;
  }
  return (
    <div className={`${s.picker} top-token-picker`}>
      <h3 className={s.pickerTitle}>Top radar tokens</h3>
      <ul className={s.pickerList}>
        {top.map((token) => {
          const symbol = text(token.symbol);
          const name = text(token.name);
          const score = tokenScore(token);
          return (
            <li key={token.mint}>
              <button
                type="button"
                className={`${s.pickerItem} top-token`}
                data-mint={token.mint}
                onClick={() => openLiveCharts({ mint: token.mint, symbol, name, image: text(token.image) })}
              >
                <span className={s.pickerSymbol}>
                  <bdi>{symbol ?? token.mint.slice(0, 8)}</bdi>
                </span>
                {name && (
                  <span className={s.pickerName}>
                    <bdi>{name}</bdi>
                  </span>
                )}
                <span className={s.pickerScore} style={{ color: scoreColor(score) }}>
                  {score.toFixed(1)}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
