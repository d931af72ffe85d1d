import { useCallback, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import { invoke } from "../ipc";
import { errorText } from "../components/errorText";
import { useNativeEvent } from "../components/useNativeEvent";
import type { GlobalTradingConfig } from "../components/useTradingConfiguration";


// In real trading mode with a locked wallet the page asks for the password at
// start. Cancelling switches the application to simulation; when the agent
// refuses that (trades still open), the refusal is shown and the page keeps a
// "wallet locked" notice that offers the unlock again until the wallet is
// unlocked or the mode leaves real.
export function useStartupUnlock(runCheck: boolean) {
  const [promptOpen, setPromptOpen] = useState(false);
  const [locked, setLocked] = useState(false);
  const globalConfig = useRef<GlobalTradingConfig | null>(null);

  useEffect(() => {
    if (!runCheck) return;
    let active = true;
    (async () => {
      try {
        const configuration = await invoke<{ global_config?: GlobalTradingConfig }>("get_trading_configuration");
        const current = configuration?.global_config ?? null;
        if (current?.trading_mode !== "real") return;
        globalConfig.current = current;
        const status = await invoke<{ needs_unlock?: boolean } | null>("check_wallet_unlock_status");
        if (active && status?.needs_unlock === true) setPromptOpen(true);
      } catch (error) {
        console.error("Failed to check the wallet unlock status:", error);
      }
    })();
    return () => {
      active = false;
    };
  }, [runCheck]);

  const confirm = useCallback(async (password: string) => {
    await invoke("unlock_wallet_for_trading", { password });
    setPromptOpen(false);
    setLocked(false);
  }, []);

  const cancel = useCallback(async () => {
    setPromptOpen(false);
    try {
      await invoke("update_global_trading_config", { config: { ...globalConfig.current, trading_mode: "simulation" } });
      setLocked(false);
    } catch (error) {
      console.error("Failed to switch to simulation mode:", error);
      toast.error(`Failed to switch to simulation mode: ${errorText(error)}`);
      setLocked(true);
    }
  }, []);

  const leaveRealMode = (mode: string) => {
    if (mode !== "real") setLocked(false);
  };
  useNativeEvent("trading-mode-changed", (p) => leaveRealMode(p.new_mode), locked);
  useNativeEvent("config-updated", (p) => leaveRealMode(p.trading_mode), locked);

  return { promptOpen, locked, confirm, cancel, reopen: useCallback(() => setPromptOpen(true), []) };
}
