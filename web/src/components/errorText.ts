// The text of a failure: a command rejects with its error text, code throws Errors.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}
