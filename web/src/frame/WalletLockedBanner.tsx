import { Lock } from "lucide-react";
import s from "./WalletLockedBanner.module.css";

// Stays while the application is in real mode with its wallet locked.
export function WalletLockedBanner({ onUnlock }: { onUnlock: () => void }) {
  return (
    <div className={s.banner} role="status">
      <Lock size={16} aria-hidden />
      <span className={s.text}>Real mode — wallet locked</span>
      <button type="button" className={s.unlock} onClick={onUnlock}>
        Unlock Wallet
      </button>
    </div>
  );
}
