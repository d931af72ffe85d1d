import type { SessionProblem as Problem } from "../sessionError";
import s from "./SessionProblem.module.css";

// What the page says when it cannot get a session with the agent, in place of
// the setup wizard or the frame: what happened, and how to get a window that
// works. The agent gives each window one single-use link; a new one comes
// only with a new start (the desktop opens its own window again, and
// --headless prints a new "Vexarin UI: …" line).
const TEXTS: Record<Problem, { title: string; what: string }> = {
  used: {
    title: "This link was already used",
    what: "Each Vexarin link opens one window only: its one-time code was spent by the window or tab that opened it first (a second tab, or a copied address, gets no session).",
  },
  missing: {
    title: "This window has no session with Vexarin",
    what: "The page was opened without the one-time code that Vexarin hands to its window (the #c=… part of its address).",
  },
  expired: {
    title: "Vexarin was restarted",
    what: "This window's session belongs to an earlier run of Vexarin, which the running agent does not know.",
  },
};

export function SessionProblem({ problem }: { problem: Problem }) {
  const text = TEXTS[problem];
  return (
    <div className={`${s.screen} session-problem`} data-testid="session-problem" data-problem={problem}>
      <div className={s.card} role="alert">
        <h2>{text.title}</h2>
        <p>{text.what}</p>
        <h3>To open a window</h3>
        <ul>
          {problem === "used" && <li>Go back to the window that opened first: it keeps working.</li>}
          <li>
            Or restart Vexarin (<code>make run</code>, or close it and start <code>vexarin</code> again): on a desktop it
            opens its own window again.
          </li>
          <li>
            Started with <code>--headless</code>, it prints a new line <code>Vexarin UI: http://127.0.0.1:…/#c=…</code>{" "}
            with a fresh code: open that address, once, in one tab.
          </li>
        </ul>
      </div>
    </div>
  );
}
