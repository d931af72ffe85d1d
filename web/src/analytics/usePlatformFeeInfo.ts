import { useEffect, useSyncExternalStore } from "react";
import { errorText } from "../components/errorText";
import { invoke } from "../ipc";

export const WALLET_POLL_MS = 2000;

export type FeeInfo = { fee_percentage?: number | null } & Record<string, unknown>;

export type FeeSnapshot = {
  publicKey: string | null;
  feeInfo: FeeInfo | null;
  loading: boolean;
  error: string | null;
};

const EMPTY: FeeSnapshot = { publicKey: null, feeInfo: null, loading: false, error: null };

// The page's one platform-fee source: while any component uses it, one
// wallet-status poll every two seconds finds the unlocked wallet, and each
// change of its key asks for that wallet's fee tier once for every user.
class FeeSource {
  private users = 0;
  private timer: ReturnType<typeof setInterval> | undefined;
  // undefined until the first poll answered, so that answer counts as a change.
  private key: string | null | undefined;
  private snapshot: FeeSnapshot = EMPTY;
  private readonly watchers = new Set<() => void>();

  subscribe = (watcher: () => void): (() => void) => {
    this.watchers.add(watcher);
    return () => {
      this.watchers.delete(watcher);
    };
  };

  current = (): FeeSnapshot => this.snapshot;

  start(): () => void {
    this.users += 1;
    if (this.users === 1) {
      void this.poll();
      // Polls do not wait for each other: the last answer handled wins.
      this.timer = setInterval(() => void this.poll(), WALLET_POLL_MS);
    }
    return () => {
      this.users -= 1;
      if (this.users > 0) return;
      clearInterval(this.timer);
      this.timer = undefined;
      this.key = undefined;
      this.set(EMPTY);
    };
  }

  refetch = (): Promise<void> => this.ask(this.key ?? null);

  private async poll(): Promise<void> {
    let key: string | null = null;
    try {
      const status = await invoke<{ public_key?: unknown } | null>("check_wallet_unlock_status");
      if (typeof status?.public_key === "string" && status.public_key !== "") key = status.public_key;
    } catch {
      // A failed poll counts as no unlocked wallet.
    }
    if (this.users === 0 || key === this.key) return;
    this.key = key;
    await this.ask(key);
  }

  private async ask(key: string | null): Promise<void> {
    if (key === null) {
      this.set({ publicKey: null, feeInfo: null, loading: false, error: null });
      return;
    }
    this.set({ ...this.snapshot, publicKey: key, loading: true });
    let next: FeeSnapshot;
    try {
      const feeInfo = await invoke<FeeInfo>("get_current_vexarin_fee", { publicKey: key });
      next = { publicKey: key, feeInfo: feeInfo ?? null, loading: false, error: null };
    } catch (e) {
      next = { publicKey: key, feeInfo: null, loading: false, error: errorText(e) };
    }
    // An answer for a wallet that is no longer the unlocked one is stale.
    if (this.users > 0 && this.key === key) this.set(next);
  }

  private set(snapshot: FeeSnapshot): void {
    this.snapshot = snapshot;
    for (const watcher of [...this.watchers]) watcher();
  }
}

const source = new FeeSource();

export type PlatformFeeInfo = {
  feeInfo: FeeInfo | null;
  loading: boolean;
  error: string | null;
  refetch: () => Promise<void>;
};

// The unlocked wallet's platform-fee tier, shared by every user on the page.
export function usePlatformFeeInfo(): PlatformFeeInfo {
  useEffect(() => source.start(), []);
  const snapshot = useSyncExternalStore(source.subscribe, source.current);
  return { feeInfo: snapshot.feeInfo, loading: snapshot.loading, error: snapshot.error, refetch: source.refetch };
}
