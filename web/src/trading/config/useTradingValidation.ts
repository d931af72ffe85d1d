import { useCallback, useState } from "react";
import { invoke } from "../../ipc";
import { tosKey, tosRecord } from "./terms";
import { TOS_NOT_ACCEPTED, useWalletStatus, type ValidationResult } from "./useWalletStatus";

export type NoticeVariant = "inline" | "modal";

/** Told whether real mode may be turned on. */
export type ModeCallback = (allowed: boolean) => Promise<void> | void;

// The frame dispatches this page event to change views.
const NAVIGATION_REQUEST = "vexarin:navigation:request";

// Tests shorten the pause after an unlock, which lets the agent finish
// caching the unlocked key before the wallet is checked again.
export const unlockTiming = { settleMs: 100 };

// The checks before real trading: a wallet that is set up and unlocked, and
// the terms accepted for it. Keeps the last result and whether (and how) the
// notice that explains it is shown.
export function useTradingValidation() {
  const wallet = useWalletStatus();
  const { publicKey, validateRealTrading, unlockWalletForTrading } = wallet;
  const [validation, setValidation] = useState<ValidationResult | null>(null);
  const [showNotice, setShowNotice] = useState(false);
  const [variant, setVariant] = useState<NoticeVariant>("inline");
  // The terms dialog opens whenever the terms turn out to be missing and stays
  // open until the user declines or accepts, whatever is checked meanwhile.
  const [termsOpen, setTermsOpen] = useState(false);

  // A key without a record, no key, or a failed lookup: not accepted.
  const ensureTosAccepted = useCallback(async (): Promise<boolean> => {
    const key = publicKey();
    if (!key) return false;
    try {
      const stored = await invoke<string | null>("get_config", { key: tosKey(key) });
      return typeof stored === "string" && stored !== "";
    } catch {
      return false;
    }
  }, [publicKey]);

  /** Stores the acceptance for the current wallet; false when it was not stored. */
  const acceptTos = useCallback(async (): Promise<boolean> => {
    const key = publicKey();
    if (!key) return false;
    try {
      await invoke("update_config", { key: tosKey(key), value: tosRecord(key, Date.now()) });
      return true;
    } catch {
      return false;
    }
  }, [publicKey]);

  const askForTerms = useCallback(() => {
    setValidation(TOS_NOT_ACCEPTED);
    setVariant("modal");
    setShowNotice(true);
    setTermsOpen(true);
  }, []);

  const closeTerms = useCallback(() => setTermsOpen(false), []);

  const validateAndSetRealTrading = useCallback(
    async (callback: ModeCallback): Promise<boolean> => {
      const result = await validateRealTrading();
      setValidation(result);
      if (!result.allowed) {
        setShowNotice(true);
        await callback(false);
        return false;
      }
      if (!(await ensureTosAccepted())) {
        askForTerms();
        return false;
      }
      setShowNotice(false);
      await callback(true);
      return true;
    },
    [validateRealTrading, ensureTosAccepted, askForTerms],
  );

  const showValidationModal = useCallback(async () => {
    const result = await validateRealTrading();
    setValidation(result);
    if (!result.allowed) {
      setVariant("modal");
      setShowNotice(true);
    }
  }, [validateRealTrading]);

  // A wrong password fails here and stays in the password dialog.
  const handleUnlockWallet = useCallback(
    async (password: string, callback: ModeCallback) => {
      await unlockWalletForTrading(password);
      await new Promise((resolve) => setTimeout(resolve, unlockTiming.settleMs));
      const result = await validateRealTrading();
      setValidation(result);
      if (result.allowed) {
        if (!(await ensureTosAccepted())) {
          askForTerms();
          return;
        }
        await callback(true);
        setShowNotice(false);
        return;
      }
      if (result.error === "NEEDS_UNLOCK") return;
      await callback(false);
    },
    [unlockWalletForTrading, validateRealTrading, ensureTosAccepted, askForTerms],
  );

  const dismissAlert = useCallback(() => {
    setShowNotice(false);
    setValidation(null);
  }, []);

  // The wallet is set up on the Settings page, which opens at its wallet panel.
  const handleConfigureWallet = useCallback(() => {
    window.dispatchEvent(new CustomEvent(NAVIGATION_REQUEST, { detail: { view: "settings", section: "wallet" } }));
  }, []);

  return {
    wallet,
    validation,
    showNotice,
    variant,
    termsOpen,
    closeTerms,
    ensureTosAccepted,
    acceptTos,
    validateAndSetRealTrading,
    showValidationModal,
    handleUnlockWallet,
    dismissAlert,
    handleConfigureWallet,
  };
}
