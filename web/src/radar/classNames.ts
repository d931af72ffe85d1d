// Joins class names, skipping the empty ones (a CSS module may have no entry
// for a class, for example under the unit tests).
export function cx(...names: Array<string | false | null | undefined>): string {
  return names.filter(Boolean).join(" ");
}
