// An indicator's result rows, kept from one calculation to the next. The
// candle kit calculates every indicator of a chart over its whole series
// each time the series moves: in live mode ten thousand points some twenty
// times a second. Rows made anew each time would be garbage by the next
// calculation, and the collector copying them while they still live cost a
// busy chart more than the sums themselves. A calculation takes its
// indicator's rows (`count` of them, made with `make` where there are too
// few) and writes every field of every row: nothing of a former series is
// left in them. Without an indicator to keep them by, the rows are new.
const kept = new WeakMap<object, unknown[]>();

export function keptRows<Row extends object>(indicator: object | null | undefined, count: number, make: () => Row): Row[] {
  let rows = indicator ? (kept.get(indicator) as Row[] | undefined) : undefined;
  if (rows === undefined) {
    rows = [];
    if (indicator) kept.set(indicator, rows);
  }
  if (rows.length > count) rows.length = count;
  while (rows.length < count) rows.push(make());
  return rows;
}
