import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../ipc";
import { WALLET_CONFIGURED_EVENT } from "../../settings/wallet/SecurePrivateKeyManagement";

export type WalletStatus = { has_encrypted_key?: boolean; public_key?: string | null };

export type ValidationError = "NEEDS_UNLOCK" | "NO_WALLET" | "TOS_NOT_ACCEPTED";
export type ValidationAction = "UNLOCK_WALLET" | "CONFIGURE_WALLET" | "ACCEPT_TOS";

export type ValidationResult =
  | { allowed: true; message: string }
  | { allowed: false; error: ValidationError; message: string; action: ValidationAction };

export const ALLOWED: ValidationResult = { allowed: true, message: "Real trading enabled" };
export const NEEDS_UNLOCK: ValidationResult = {
  allowed: false,
  error: "NEEDS_UNLOCK",
  message: "Wallet is locked. Please enter your password to unlock it.",
  action: "UNLOCK_WALLET",
};
export const NO_WALLET: ValidationResult = {
  allowed: false,
  error: "NO_WALLET",
  message: "No wallet configured. Please set up your wallet in Settings.",
  action: "CONFIGURE_WALLET",
};
export const TOS_NOT_ACCEPTED: ValidationResult = {
  allowed: false,
  error: "TOS_NOT_ACCEPTED",
  message: "You must accept the Vexarin Terms of Service before enabling real trading.",
  action: "ACCEPT_TOS",
};

// The stored wallet as the trading settings see it: whether an encrypted key
// is kept and its public key. Loaded when the dialog opens and again whenever
// the wallet panel says it stored a wallet.
export function useWalletStatus() {
  const [status, setStatus] = useState<WalletStatus | null>(null);
  // Checks that run right after a reload read the fresh status, not the
  // one their render saw.
  const current = useRef<WalletStatus | null>(null);

  const reload = useCallback(async () => {
    try {
      const next = (await invoke<WalletStatus | null>("get_encryption_status")) ?? {};
      current.current = next;
      setStatus(next);
    } catch {
      // The last known status stays; the checks treat an unknown wallet as none.
    }
  }, []);

  useEffect(() => {
    void reload();
    const onConfigured = () => void reload();
    window.addEventListener(WALLET_CONFIGURED_EVENT, onConfigured);
    return () => window.removeEventListener(WALLET_CONFIGURED_EVENT, onConfigured);
  }, [reload]);

  const publicKey = useCallback((): string | null => {
    const key = current.current?.public_key;
    return typeof key === "string" && key !== "" ? key : null;
  }, []);

  // In order: a missing wallet needs its set-up (a wallet that was never
  // stored is also "not unlocked", and asking for its password would lead
  // nowhere), a locked one its password. A failed lock query says nothing
  // either way, so the check goes on.
  const validateRealTrading = useCallback(async (): Promise<ValidationResult> => {
    if (current.current?.has_encrypted_key !== true) return NO_WALLET;
    try {
      const unlock = await invoke<{ is_unlocked?: boolean } | null>("check_wallet_unlock_status");
      if (unlock?.is_unlocked === false) return NEEDS_UNLOCK;
    } catch {
      // see above
    }
    return ALLOWED;
  }, []);

  const unlockWalletForTrading = useCallback(
    async (password: string) => {
      await invoke("unlock_wallet_for_trading", { password });
      await reload();
    },
    [reload],
  );

  return {
    status,
    reload,
    publicKey,
    isWalletConfigured: status?.has_encrypted_key === true,
    validateRealTrading,
    unlockWalletForTrading,
  };
}
