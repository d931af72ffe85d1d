// How the Live Charts chart lays its series out: the bar space that fits a
// loaded series into the price pane's width, and the room kept free above
// the prices for the legend the kit draws at the pane's top.
//
//   fitBarSpace(800, 40)             20: forty candles fill the pane (up to the kit's widest bar)
//   fitBarSpace(800, 10000)          0.08: a long series is shown whole, its bars thinner than a pixel
//   legendBottom(rowsWithInk)        the last row of the legend's block of text, or null
//   topGap(98, 210)                  the kit's top gap that keeps the prices below row 98

export type BarSpaceLimits = { min: number; max: number };

// The narrowest bar leaves room for the longest series the chart loads
// (10,000 points) across 200 px of the price pane, so that a series is
// shown whole on load at every window size.
export const BAR_SPACE_LIMITS: BarSpaceLimits = { min: 0.02, max: 20 };

// The live series is fitted down to this bar space only: the kit draws
// every point in view (the area line, the Bollinger bands and four panes)
// in every frame, and at 200 trades a second ten thousand points in view
// cost a frame over a second; its newest points fill the pane instead.
export const LIVE_FIT_LIMITS: BarSpaceLimits = { min: 1.5, max: BAR_SPACE_LIMITS.max };

// The space of one bar that shows `count` bars across `width` pixels,
// within the kit's limits.
export function fitBarSpace(width: number, count: number, limits: BarSpaceLimits = BAR_SPACE_LIMITS): number | null {
  if (!(width > 0) || count <= 0) return null;
  return Math.min(limits.max, Math.max(limits.min, width / count));
}

// The legend is a block of text rows from the pane's top; rows of one block
// lie less than this far apart, so a longer blank run ends it (a marker or a
// line further down is not legend).
const LEGEND_ROW_GAP = 16;

// The bottom (exclusive) of the text block at the top of a pane, from one
// flag per pixel row saying whether that row holds any ink; null when the
// block is empty.
export function legendBottom(rowsWithInk: readonly boolean[]): number | null {
  let bottom: number | null = null;
  let blank = 0;
  for (let y = 0; y < rowsWithInk.length; y += 1) {
    if (rowsWithInk[y]) {
      bottom = y + 1;
      blank = 0;
    } else if (bottom !== null && (blank += 1) > LEGEND_ROW_GAP) break;
  }
  return bottom;
}

// The kit's default room below the prices, as a share of their range.
export const BOTTOM_GAP = 0.1;
// The kit marks the highest shown price with its value above it: a 10 px
// text centred 7 px above the price, so it reaches 12 px up.
const HIGH_MARK_HEIGHT = 13;
// Free pixels between the legend and the highest price, its mark included.
export const LEGEND_MARGIN = 6 + HIGH_MARK_HEIGHT;
// A pane shorter than this keeps at least this share for the prices.
const MIN_DATA_SHARE = 0.25;

// The kit widens the price range by `top` × range above it (`top` below 1
// is that share; 1 or more is pixels, taken as a share of the pane's
// height) and BOTTOM_GAP × range below, then maps it onto the pane: the
// highest price lands top / (1 + top + BOTTOM_GAP) of the height down. The
// answer puts it `reserved` pixels down, in the form the kit reads.
export function topGap(reserved: number, paneHeight: number): number | null {
  if (!(paneHeight > 0) || !(reserved > 0)) return null;
  const share = Math.min(reserved / paneHeight, 1 - MIN_DATA_SHARE);
  const rate = (share * (1 + BOTTOM_GAP)) / (1 - share);
  return rate < 1 ? rate : rate * paneHeight;
}
