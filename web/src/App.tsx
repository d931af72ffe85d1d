import { useEffect, useState } from "react";
import { invoke, listen } from "./ipc";

type Connection = { state: "connecting" } | { state: "connected" } | { state: "failed"; error: string };

// The frame of the main window. It opens the session with the native side and
// shows whether the agent answers; the views mount inside it.
export function App() {
  const [connection, setConnection] = useState<Connection>({ state: "connecting" });

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let cancelled = false;
    (async () => {
      try {
        unlisten = await listen("radar-heartbeat", () => {});
        await invoke("strategy_status");
        if (!cancelled) setConnection({ state: "connected" });
      } catch (error) {
        if (!cancelled) setConnection({ state: "failed", error: String(error) });
      }
    })();
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, []);

  return (
    <main className="app-frame">
      <h1>Vexarin V2</h1>
      {connection.state === "connecting" && <p className="status">Connecting to the agent…</p>}
      {connection.state === "connected" && <p className="status ok">Agent connected</p>}
      {connection.state === "failed" && <p className="status error">{connection.error}</p>}
    </main>
  );
}
