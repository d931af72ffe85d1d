// A token's name or symbol comes from whoever created the token, and may
// carry Unicode direction controls (a right-to-left override makes the rest
// of a row read backwards). Where the page draws it as an element it sits in
// a <bdi>; where only plain text fits (a toast, a tooltip, an <option>, a
// chart's ticker) it is wrapped here between a first-strong isolate and its
// pop, which bounds its direction the same way.

// The isolate's own controls are taken out of the text: a stray pop inside
// it would end the isolate early.
const ISOLATE_CONTROLS = /[\u2066-\u2069]/g;

export function isolated(text: string): string {
  return `\u2068${text.replace(ISOLATE_CONTROLS, "")}\u2069`;
}
