import { AlertCircle, CheckCircle, Globe, Settings, Target, Zap } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useBalance } from "../../analytics/useBalance";
import { usePlatformFeeInfo } from "../../analytics/usePlatformFeeInfo";
import { errorText } from "../../components/errorText";
import { LoadingSpinner } from "../../components/LoadingSpinner";
import { useDialogFocus } from "../../components/useDialogFocus";
import { PasswordDialog } from "../../components/PasswordDialog";
import { useTradingConfiguration } from "../../components/useTradingConfiguration";
import { invoke } from "../../ipc";
import { GlobalSettingsTab } from "./GlobalSettingsTab";
import { RealModeNotice } from "./RealModeNotice";
import { StrategySettingsTab } from "./strategyTab";
import { TermsDialog } from "./TermsDialog";
import { TradingModeTab, type TradingMode } from "./TradingModeTab";
import { useNotification, type Notification } from "./useNotification";
import { useTradingValidation } from "./useTradingValidation";
import { clampedForSave, DEFAULT_WORKING_COPY, saveRefusal, workingCopyOf, type GlobalTradingConfig } from "./workingCopy";
import s from "./TradingConfigModal.module.css";

export type TradingConfigModalProps = { open: boolean; onClose: () => void };

type Tab = "global" | "trading" | "strategy";

const TABS: { id: Tab; label: string; icon: ReactNode }[] = [
  { id: "global", label: "Global Settings", icon: <Globe size={16} /> },
  { id: "trading", label: "Trading Mode", icon: <Zap size={16} /> },
  { id: "strategy", label: "Strategy Settings", icon: <Target size={16} /> },
];

/** A failure's own text: the command's error string, else an error's message, else `fallback`. */
function failureText(failure: unknown, fallback: string): string {
  if (typeof failure === "string" && failure) return failure;
  if (failure instanceof Error && failure.message) return failure.message;
  return fallback;
}

function NotificationLine({ notification }: { notification: Notification | null }) {
  if (!notification) return null;
  const success = notification.type === "success";
  return (
    <div
      className={`${s.notification} ${success ? s.success : s.failure} notification ${notification.type}`}
      role={success ? "status" : "alert"}
      data-testid="config-notification"
    >
      {success ? <CheckCircle size={16} /> : <AlertCircle size={16} />}
      <span>{notification.message}</span>
    </div>
  );
}

// The trading settings dialog: the global settings, simulation or real
// trading, and the active strategy. It exists only while the Trading view has
// it open, so each opening starts afresh.
export function TradingConfigModal({ open, onClose }: TradingConfigModalProps) {
  if (!open) return null;
  return createPortal(<TradingConfigDialog onClose={onClose} />, document.body);
}

function TradingConfigDialog({ onClose }: { onClose: () => void }) {
  const configuration = useTradingConfiguration();
  const { loading, error, globalConfig, isReady, updateGlobalConfig, loadConfiguration } = configuration;
  const { mode: balanceMode } = useBalance();
  const fee = usePlatformFeeInfo();
  const validation = useTradingValidation();
  const { notification, notify, notifyLasting } = useNotification();

  // The dialog holds the keyboard while it is open: the page behind it (the
  // trade rows with their Close buttons) is out of Tab's reach.
  const dialogRef = useRef<HTMLDivElement>(null);
  useDialogFocus(true, dialogRef, { onEscape: onClose });

  const [tab, setTab] = useState<Tab>("global");
  // The strategy tab keeps its unsaved edits across tab switches as the
  // dialog keeps the global ones: once shown, it stays mounted, hidden.
  const [strategyKept, setStrategyKept] = useState(false);
  const [busy, setBusy] = useState(false);
  const [modeError, setModeError] = useState<string | null>(null);
  const [passwordOpen, setPasswordOpen] = useState(false);
  const [, setOpenTrades] = useState(0);

  // The working copy, edited in place and sent whole. Saves that finish after
  // an await read the copy as it is then, not as their render saw it.
  const [copy, setCopyState] = useState<GlobalTradingConfig>(DEFAULT_WORKING_COPY);
  const copyRef = useRef(copy);
  const setCopy = useCallback((change: (current: GlobalTradingConfig) => GlobalTradingConfig) => {
    copyRef.current = change(copyRef.current);
    setCopyState(copyRef.current);
  }, []);
  const setMode = useCallback((mode: string) => setCopy((c) => ({ ...c, trading_mode: mode })), [setCopy]);

  useEffect(() => {
    if (globalConfig) setCopy(() => workingCopyOf(globalConfig));
  }, [globalConfig, setCopy]);

  useEffect(() => {
    if (balanceMode) setMode(balanceMode);
  }, [balanceMode, setMode]);

  // Asked once per opening; the strategy tab asks again before a switch.
  const counted = useRef(false);
  useEffect(() => {
    if (!isReady || counted.current) return;
    counted.current = true;
    invoke<number>("count_open_trades")
      .then((count) => setOpenTrades(typeof count === "number" ? count : 0))
      .catch(() => setOpenTrades(0));
  }, [isReady]);

  const save = useCallback(async () => {
    const refusal = saveRefusal(copyRef.current);
    if (refusal) {
      notify(`Failed to save configuration: ${refusal}`, "error");
      return;
    }
    setBusy(true);
    try {
      await updateGlobalConfig(clampedForSave(copyRef.current));
      notify("Configuration saved successfully", "success");
    } catch (failure) {
      notify(`Failed to save configuration: ${errorText(failure)}`, "error");
    } finally {
      setBusy(false);
    }
  }, [updateGlobalConfig, notify]);

  const toggleTrading = useCallback(
    async (enabled: boolean) => {
      setBusy(true);
      try {
        await updateGlobalConfig(clampedForSave({ ...copyRef.current, trading_enabled: enabled }));
        await loadConfiguration();
        notify(enabled ? "Trading enabled" : "Trading disabled", "success");
      } catch {
        notify("Failed to update trading status", "error");
        await loadConfiguration().catch(() => null);
      } finally {
        setBusy(false);
      }
    },
    [updateGlobalConfig, loadConfiguration, notify],
  );

  const modeFailed = useCallback(
    (failure: unknown) => {
      const text = failureText(failure, "Failed to switch mode");
      setModeError(text);
      notify(text, "error");
    },
    [notify],
  );

  const selectMode = useCallback(
    async (mode: TradingMode) => {
      if (copyRef.current.trading_mode === mode) return;
      setBusy(true);
      setModeError(null);
      try {
        if (mode === "simulation") {
          try {
            await updateGlobalConfig(clampedForSave({ ...copyRef.current, trading_mode: "simulation" }));
            setMode("simulation");
            notify("Switched to simulation mode (saved to database)", "success");
          } catch (failure) {
            modeFailed(failure);
          }
          return;
        }
        const switched = await validation.validateAndSetRealTrading(async (allowed) => {
          if (!allowed) return;
          try {
            await updateGlobalConfig(clampedForSave({ ...copyRef.current, trading_mode: "real" }));
            setMode("real");
            notify("Switched to real trading mode (trading enabled)", "success");
          } catch (failure) {
            modeFailed(failure);
          }
        });
        if (!switched) await validation.showValidationModal();
      } finally {
        setBusy(false);
      }
    },
    [updateGlobalConfig, setMode, notify, modeFailed, validation],
  );

  // After an unlock the mode is saved straight away; its outcome stays shown
  // until another message replaces it.
  const afterUnlock = useCallback(
    async (allowed: boolean) => {
      if (!allowed) return;
      setMode("real");
      try {
        await invoke("update_global_trading_config", { config: clampedForSave(copyRef.current) });
        notifyLasting("✅ Real trading enabled!", "success");
      } catch (failure) {
        setMode("simulation");
        notifyLasting(`Failed to enable real trading: ${errorText(failure)}`, "error");
      }
    },
    [setMode, notifyLasting],
  );

  const confirmPassword = useCallback(
    async (password: string) => {
      await validation.handleUnlockWallet(password, afterUnlock);
      setPasswordOpen(false);
    },
    [validation, afterUnlock],
  );

  const declineTerms = useCallback(() => {
    validation.closeTerms();
    validation.dismissAlert();
    notify("You must accept the Terms of Service to enable real trading", "error");
  }, [validation, notify]);

  const acceptTerms = useCallback(async () => {
    setBusy(true);
    try {
      if (!(await validation.acceptTos())) {
        notify("Failed to persist TOS acceptance", "error");
        return;
      }
      validation.closeTerms();
      validation.dismissAlert();
      await validation.validateAndSetRealTrading(async (allowed) => {
        if (!allowed) {
          notify("Failed to enable real trading mode", "error");
          return;
        }
        await updateGlobalConfig(clampedForSave({ ...copyRef.current, trading_mode: "real" }));
        setMode("real");
        notify("Terms accepted - Real trading mode enabled", "success");
      });
    } catch (failure) {
      notify(failureText(failure, "Failed to enable real trading"), "error");
    } finally {
      setBusy(false);
    }
  }, [validation, updateGlobalConfig, setMode, notify]);

  const noticeProps = {
    validation: validation.validation,
    onConfigureWallet: validation.handleConfigureWallet,
    onUnlockWallet: () => setPasswordOpen(true),
    onDismiss: validation.dismissAlert,
  };
  const notice = validation.showNotice ? noticeProps : null;
  const line = <NotificationLine notification={notification} />;

  let content: ReactNode;
  if (error && !loading) {
    content = (
      <div className={`${s.state} ${s.loadError}`} role="alert">
        <AlertCircle size={32} />
        <p>Failed to load configuration: {error}</p>
      </div>
    );
  } else if (loading || !isReady) {
    content = (
      <div className={s.state}>
        <LoadingSpinner />
        <p>Loading configuration...</p>
      </div>
    );
  } else {
    content = (
      <>
        <div className={`${s.tabs} config-tabs`} role="tablist">
          {TABS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              aria-selected={tab === t.id}
              data-testid={`config-tab-${t.id}`}
              className={`${s.tabButton} ${tab === t.id ? `${s.tabActive} active` : ""}`}
              onClick={() => {
                setTab(t.id);
                if (t.id === "strategy") setStrategyKept(true);
              }}
            >
              {t.icon} {t.label}
            </button>
          ))}
        </div>
        <div className={s.body}>
          {tab === "global" && (
            <GlobalSettingsTab config={copy} update={setCopy} busy={busy} onSave={() => void save()} notification={line} />
          )}
          {tab === "trading" && (
            <TradingModeTab
              config={copy}
              busy={busy}
              modeError={modeError}
              notice={notice && validation.variant === "inline" ? <RealModeNotice {...notice} variant="inline" /> : null}
              fee={fee}
              onSelectMode={(mode) => void selectMode(mode)}
              onToggleTrading={(enabled) => void toggleTrading(enabled)}
              onSave={() => void save()}
              notification={line}
            />
          )}
          {strategyKept && (
            <div hidden={tab !== "strategy"} data-testid="strategy-tab-panel">
              <StrategySettingsTab busy={busy} setBusy={setBusy} notify={notify} />
              {tab === "strategy" && <div className={s.actions}>{line}</div>}
            </div>
          )}
        </div>
      </>
    );
  }

  return (
    <div
      className={`${s.overlay} trading-config-overlay`}
      data-testid="trading-config-overlay"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={dialogRef}
        className={`${s.dialog} trading-config-modal`}
        role="dialog"
        aria-modal="true"
        aria-label="Trading Configuration"
        tabIndex={-1}
      >
        <div className={s.header}>
          <h2>
            {isReady && <Settings size={20} />} Trading Configuration
          </h2>
          <button type="button" className={`${s.close} close-button`} aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        {content}
        {busy && (
          <div className={`${s.busy} processing-overlay`}>
            <LoadingSpinner />
            <span>Processing...</span>
          </div>
        )}
      </div>
      {notice && validation.variant === "modal" && <RealModeNotice {...notice} variant="modal" />}
      {validation.termsOpen && (
        <TermsDialog busy={busy} onDecline={declineTerms} onAccept={() => void acceptTerms()} />
      )}
      <PasswordDialog
        isOpen={passwordOpen}
        title="Unlock Wallet for Trading"
        message="Enter your wallet password to unlock trading session:"
        onConfirm={confirmPassword}
        onCancel={() => setPasswordOpen(false)}
      />
    </div>
  );
}
