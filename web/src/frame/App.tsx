import { useEffect, useState } from "react";
import { Toaster } from "react-hot-toast";
import { invoke, isSessionError, type SessionProblem as Problem } from "../ipc";
import { InsufficientBalanceDialog } from "../components/InsufficientBalanceDialog";
import { LoadingSpinner } from "../components/LoadingSpinner";
import { PasswordDialog } from "../components/PasswordDialog";
import { TokensProvider, useWorkspaceStatus } from "../radar/TokensProvider";
import { PageMessageProvider } from "../settings/useTimedMessage";
import { SetupWizard } from "../setup/SetupWizard";
import { SaleBlockedToasts } from "../trading/saleBlockedToast";
import s from "./App.module.css";
import { AppContent, type FrameState } from "./AppContent";
import { DatabaseWriteWarning } from "./DatabaseWriteWarning";
import { InitializationScreen } from "./InitializationScreen";
import { SessionProblem } from "./SessionProblem";
import { useStartupCleanup } from "./useStartupCleanup";
import { useStartupUnlock } from "./useStartupUnlock";
import type { ViewId } from "./views";
import { WalletLockedBanner } from "./WalletLockedBanner";

const UNLOCK_TITLE = "🔓 Unlock Wallet for Real Trading";
const UNLOCK_MESSAGE = "Your app is in real trading mode. Please enter your wallet password to unlock it:";

// The root of the page: configuration check, first-run setup, then the
// initialisation screen until the token cache is loaded, then the frame.
export function App() {
  const [checkDone, setCheckDone] = useState(false);
  const [setupNeeded, setSetupNeeded] = useState(false);
  const [setupCompleted, setSetupCompleted] = useState(false);
  // A page without a session (its link spent by another tab) cannot tell
  // whether the agent is set up: it says so instead of offering the wizard.
  const [sessionProblem, setSessionProblem] = useState<Problem | null>(null);
  const [activeView, setActiveView] = useState<ViewId>("dashboard");
  const [selectedMint, setSelectedMint] = useState("");
  const unlock = useStartupUnlock(checkDone && !setupNeeded && !sessionProblem);

  useStartupCleanup();

  useEffect(() => {
    let active = true;
    invoke<boolean>("check_setup_needed")
      .then(
        (needed) => active && setSetupNeeded(needed === true),
        (error: unknown) => {
          console.error("Failed to check whether setup is needed:", error);
          if (!active) return;
          if (isSessionError(error)) setSessionProblem(error.problem);
          else setSetupNeeded(true);
        },
      )
      .finally(() => active && setCheckDone(true));
    return () => {
      active = false;
    };
  }, []);

  const frame: FrameState = { activeView, setActiveView, selectedMint, setSelectedMint };

  let screen;
  if (sessionProblem) {
    screen = <SessionProblem problem={sessionProblem} />;
  } else if (!checkDone) {
    screen = (
      <div className={`${s.check} initialization`}>
        <div className={s.checkCard}>
          <LoadingSpinner size="large" />
          <h2>Checking Configuration</h2>
          <p>Verifying Vexarin setup...</p>
        </div>
      </div>
    );
  } else if (setupNeeded && !setupCompleted) {
    screen = (
      <SetupWizard
        onComplete={() => {
          setSetupCompleted(true);
          setSetupNeeded(false);
          setCheckDone(true);
        }}
      />
    );
  } else {
    screen = (
      <TokensProvider>
        <PageMessageProvider>
          <Workspace frame={frame} />
        </PageMessageProvider>
        <InsufficientBalanceDialog />
        <PasswordDialog isOpen={unlock.promptOpen} title={UNLOCK_TITLE} message={UNLOCK_MESSAGE} onConfirm={unlock.confirm} onCancel={unlock.cancel} />
        {unlock.locked && !unlock.promptOpen && <WalletLockedBanner onUnlock={unlock.reopen} />}
      </TokensProvider>
    );
  }

  return (
    <>
      {screen}
      <DatabaseWriteWarning />
      <SaleBlockedToasts />
      <Toaster position="top-center" containerStyle={{ zIndex: 9999 }} />
    </>
  );
}

// The initialisation screen until the token cache is loaded (again after a
// reset of the cache), then the working interface.
function Workspace({ frame }: { frame: FrameState }) {
  const { initialized, dbTokens, dbTransactions } = useWorkspaceStatus();
  if (!initialized) return <InitializationScreen />;
  return <AppContent {...frame} initialized={initialized} dbTokens={dbTokens} dbTransactions={dbTransactions} />;
}
