// The portfolio chart's series data, built once per chart data in flat
// arrays: one group per kind of step (profit, loss, neutral), each holding
// its segments in ECharts' flat lines form and its markers as x, y pairs.
// Every item of a group shares the group's colours, so the chart keeps no
// options, styles or models per item: a history of thousands of trades
// stays six series of plain numbers for ECharts to lay out.
import { colourOf, kindOfChange, segmentsOf, stepPoints, type ChartData, type Kind, type StepPoint } from "./portfolioData";

export const KINDS: readonly Kind[] = ["Profit", "Loss", "Neutral"];

export type KindSeries = {
  colour: string;
  /** The segments whose step is of this kind: 2, x1, y1, x2, y2 for each. */
  segments: Float64Array;
  /** The markers whose point's step is of this kind: x, y for each. */
  markers: Float64Array;
  /** For each marker, the index of its point. */
  markerPoints: Int32Array;
};

export type ChartSeries = {
  points: StepPoint[];
  /** The colour of every segment, in the order of the points. */
  segmentColours: string[];
  kinds: Record<Kind, KindSeries>;
  /** Every marker, whatever its kind, in the order of the points: x, y for each. */
  markers: Float64Array;
};

/** How many numbers a segment takes in a kind's flat `segments`. */
export const SEGMENT_NUMBERS = 5;

export function chartSeries(data: ChartData): ChartSeries {
  const points = stepPoints(data.points);
  const segments = segmentsOf(points);
  // The markers belong to the segments: a lone point draws nothing.
  const markerCount = segments.length === 0 ? 0 : points.length;
  const pointKinds = points.map((p) => kindOfChange(p.change));
  const segmentKinds = segments.map((s) => kindOfChange(s.to.change));

  const count = (kinds: Kind[], kind: Kind, limit: number) => {
    let n = 0;
    for (let i = 0; i < limit; i++) if (kinds[i] === kind) n++;
    return n;
  };
  const kinds = {} as Record<Kind, KindSeries>;
  for (const kind of KINDS) {
    const segmentTotal = count(segmentKinds, kind, segmentKinds.length);
    const markerTotal = count(pointKinds, kind, markerCount);
    kinds[kind] = {
      colour: colourOf(kind),
      segments: new Float64Array(segmentTotal * SEGMENT_NUMBERS),
      markers: new Float64Array(markerTotal * 2),
      markerPoints: new Int32Array(markerTotal),
    };
  }
  const segmentAt: Record<Kind, number> = { Profit: 0, Loss: 0, Neutral: 0 };
  segments.forEach((s, i) => {
    const kind = segmentKinds[i];
    const at = segmentAt[kind]++ * SEGMENT_NUMBERS;
    kinds[kind].segments.set([2, s.from.x, s.from.y, s.to.x, s.to.y], at);
  });
  const markerAt: Record<Kind, number> = { Profit: 0, Loss: 0, Neutral: 0 };
  const markers = new Float64Array(markerCount * 2);
  for (let i = 0; i < markerCount; i++) {
    markers[i * 2] = points[i].x;
    markers[i * 2 + 1] = points[i].y;
    const group = kinds[pointKinds[i]];
    const at = markerAt[pointKinds[i]]++;
    group.markers[at * 2] = points[i].x;
    group.markers[at * 2 + 1] = points[i].y;
    group.markerPoints[at] = i;
  }
  return { points, segmentColours: segments.map((s) => s.colour), kinds, markers };
}
