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

// What an indicator's last calculation was made from: its candles (by
// identity) and its parameters.
type Seen = { candles: unknown[]; params: string };
const seen = new WeakMap<object, Seen>();

// Where an indicator's calculation has to start: the first point whose
// candle is not the one its last calculation saw (the kit only ever appends
// a candle or puts a new one in the last place, and a candle is never
// changed once handed to the kit, so the rows before that point still hold);
// 0 when its parameters changed or there is no last calculation. Remembers
// `dataList` for the next one.
export function firstChanged(indicator: { calcParams?: unknown } | null | undefined, dataList: readonly object[]): number {
  if (!indicator) return 0;
  const params = JSON.stringify(indicator.calcParams ?? null);
  let last = seen.get(indicator);
  if (last === undefined || last.params !== params) {
    last = { candles: [], params };
    seen.set(indicator, last);
  }
  const candles = last.candles;
  const common = Math.min(candles.length, dataList.length);
  let from = 0;
  while (from < common && candles[from] === dataList[from]) from += 1;
  candles.length = dataList.length;
  for (let i = from; i < dataList.length; i += 1) candles[i] = dataList[i];
  return from;
}

// Running sums of a calculation, `width` numbers per point, kept beside the
// rows so that a calculation can take up the sums where the unchanged points
// left them (the same numbers as a calculation from the first point).
const sums = new WeakMap<object, Float64Array>();

export function keptSums(indicator: object | null | undefined, count: number, width: number): Float64Array {
  const wanted = count * width;
  const kept = indicator ? sums.get(indicator) : undefined;
  if (kept && kept.length >= wanted) return kept;
  const grown = new Float64Array(Math.max(wanted, kept ? kept.length * 2 : 0));
  if (kept) grown.set(kept);
  if (indicator) sums.set(indicator, grown);
  return grown;
}
