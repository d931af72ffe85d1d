// Why a page has no session with the agent (see ipc.ts):
//   "used"     its launch code was already traded (another tab, an earlier load)
//   "missing"  it was opened without a launch code
//   "expired"  the agent refused its stored secret (it was restarted since)
export type SessionProblem = "used" | "missing" | "expired";

export class SessionError extends Error {
  constructor(
    readonly problem: SessionProblem,
    message: string,
  ) {
    super(message);
    this.name = "SessionError";
  }
}

export function isSessionError(error: unknown): error is SessionError {
  return error instanceof SessionError;
}
