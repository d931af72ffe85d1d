import { AlertTriangle } from "lucide-react";
import { useState } from "react";
import { useNativeEvent } from "../components/useNativeEvent";
import s from "./DatabaseWriteWarning.module.css";

export type DatabaseWriteErrorPayload = { failed?: number; held?: number; message?: string } | null;

// Stays while the agent cannot write its database (a full disk, an I/O
// error): what is not written now may be lost. The agent says when writing
// works again, and the warning goes.
export function DatabaseWriteWarning() {
  const [failing, setFailing] = useState<DatabaseWriteErrorPayload>(null);

  // A payload it cannot read still warns.
  useNativeEvent("database-write-error", (payload) => setFailing(payload ?? {}));
  useNativeEvent("database-write-recovered", () => setFailing(null));

  if (!failing) return null;
  const failed = typeof failing.failed === "number" ? failing.failed : null;
  const held = typeof failing.held === "number" ? failing.held : null;
  return (
    <div className={s.banner} role="alert">
      <AlertTriangle size={16} aria-hidden />
      <div className={s.body}>
        <span className={s.title}>Database writes are failing</span>
        <span className={s.detail}>
          {failing.message ?? "The database cannot be written."}
          {failed !== null && ` — ${failed} failed`}
          {held !== null && held > 0 && `, ${held} feed trades held until writing works again`}
        </span>
      </div>
    </div>
  );
}
