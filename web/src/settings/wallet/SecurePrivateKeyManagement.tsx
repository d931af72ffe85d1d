// The Settings page's wallet panel: stores the wallet key encrypted under a
// password with at least one RPC endpoint, migrates a plain-text key,
// unlocks the wallet, changes the password, removes the key, edits the RPC
// endpoints, and shows the wallet's address, SOL balance, product-token
// holding and last chain sync. Encryption, storage and balances are the
// agent's; the panel checks input, picks the form and reports every outcome
// in one message bar.
//
// The decrypted key never reaches the page: unlocking asks the agent to open
// and keep it (`unlock_wallet_for_trading`, which answers the public key).
// Keys and passwords are never held in the panel's state (secretField.ts).
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../../ipc";
import { MessageBar, SuccessPage, WalletDetails, WalletList, type MessageType, type PanelMessage } from "./WalletViews";
import { ChangePasswordForm, MigrateForm, RemoveForm, RpcForm, SetupForm, UnlockForm, type Outcome } from "./WalletForms";
import { migrationProblem, passwordChangeProblem, rpcProblem, setupProblem, unlockProblem, type SetupInput } from "./walletChecks";
import type { WalletInfo } from "./walletFormat";
import s from "./SecurePrivateKeyManagement.module.css";

export type WalletForm =
  | "management"
  | "status"
  | "status_detail"
  | "setup"
  | "unlock"
  | "migrate"
  | "change_password"
  | "edit_rpc"
  | "remove"
  | "success";

type EncryptionStatus = { has_encrypted_key?: boolean; has_legacy_key?: boolean; public_key?: string | null };
type UnlockAnswer = { success?: boolean; public_key?: string | null };

export const REMOVE_CONFIRMATION =
  "Are you sure you want to remove the encrypted private key? This will disable REAL mode trading and cannot be undone.";

// The page's window event that tells the trading settings to reload the wallet status.
export const WALLET_CONFIGURED_EVENT = "wallet-configured";

const COPY_MESSAGE_MS = 2000;
const RPC_SAVED_RELOAD_MS = 1000;
const MANAGE_RELOAD_MS = 100;

function formForStatus(status: EncryptionStatus): WalletForm {
  if (status.has_encrypted_key) return "unlock";
  if (status.has_legacy_key) return "migrate";
  return "setup";
}

// A command rejects with its error text; anything else thrown shows as its own text ("Error: ...").
function failureText(error: unknown): string {
  return typeof error === "string" ? error : String(error);
}

export function SecurePrivateKeyManagement() {
  const [form, setForm] = useState<WalletForm>("management");
  const [heliusRpc, setHeliusRpc] = useState("");
  const [quicknodeRpc, setQuicknodeRpc] = useState("");
  const [showPrivateKey, setShowPrivateKey] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [encryptionStatus, setEncryptionStatus] = useState<EncryptionStatus | null>(null);
  const [walletInfo, setWalletInfo] = useState<WalletInfo | null>(null);
  const [publicKey, setPublicKey] = useState("");
  const [configured, setConfigured] = useState(false);
  const [message, setMessage] = useState<PanelMessage | null>(null);

  // One action at a time, also between two clicks of the same render.
  const busyRef = useRef(false);
  // The delayed wallet-info loads read the key known when they run.
  const publicKeyRef = useRef(publicKey);
  publicKeyRef.current = publicKey;
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);
  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);

  const show = useCallback((type: MessageType, text: string) => {
    const next = { type, text };
    setMessage(next);
    return next;
  }, []);

  const loadStatus = useCallback(
    async (chooseForm = true) => {
      try {
        const status = (await invoke<EncryptionStatus>("get_encryption_status")) ?? {};
        setEncryptionStatus(status);
        if (chooseForm) setForm(formForStatus(status));
      } catch {
        show("error", "Failed to load encryption status");
      }
    },
    [show],
  );

  const loadRpcFields = useCallback(async () => {
    try {
      const config = await invoke<{ helius_rpc?: string | null; quicknode_rpc?: string | null }>("get_current_config");
      setHeliusRpc(config?.helius_rpc ?? "");
      setQuicknodeRpc(config?.quicknode_rpc ?? "");
    } catch {
      // The fields keep what they hold; the user can still type them.
    }
  }, []);

  const loadWalletInfo = useCallback(async (key: string) => {
    try {
      if (key) {
        setWalletInfo(await invoke<WalletInfo>("get_wallet_balance_simple", { publicKey: key }));
      } else {
        // Without an address only the ledger's row of a real wallet says anything.
        const row = await invoke<WalletInfo | null>("get_wallet_balance", { walletId: "default" });
        if (row?.mode === "REAL") setWalletInfo(row);
      }
    } catch {
      setWalletInfo(null);
    }
  }, []);

  useEffect(() => {
    void loadStatus();
    void loadRpcFields();
  }, [loadStatus, loadRpcFields]);

  useEffect(() => {
    if (form === "management" && publicKey && configured) void loadWalletInfo(publicKey);
    if (form === "edit_rpc") void loadRpcFields();
    // Only a change of form starts these loads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [form]);

  // Runs a checked action: busy while it runs, its failure in the message bar.
  const act = useCallback(
    async (failurePrefix: string, work: () => Promise<void>): Promise<Outcome> => {
      if (busyRef.current) return "refused";
      busyRef.current = true;
      setBusy(true);
      try {
        await work();
      } catch (error) {
        show("error", failurePrefix + failureText(error));
      } finally {
        busyRef.current = false;
        setBusy(false);
      }
      return "answered";
    },
    [show],
  );

  const refuse = (problem: string): Outcome => {
    show("error", problem);
    return "refused";
  };

  const replacesStoredKey = Boolean(encryptionStatus?.has_encrypted_key);

  const setup = async (input: SetupInput): Promise<Outcome> => {
    const problem = setupProblem(input, replacesStoredKey);
    if (problem) return refuse(problem);
    return act("Failed to configure encrypted wallet: ", async () => {
      let found: string;
      try {
        found = (await invoke<{ publicKey: string }>("extract_public_key", { privateKey: input.privateKey })).publicKey;
      } catch {
        throw new Error("Invalid private key format");
      }
      setPublicKey(found);
      await invoke("save_encrypted_private_key", {
        privateKey: input.privateKey,
        password: input.password,
        // Left out (undefined is not sent) when no key is stored yet.
        currentPassword: replacesStoredKey ? input.currentPassword : undefined,
      });
      await invoke("update_rpc_settings", { heliusRpc: input.heliusRpc, quicknodeRpc: input.quicknodeRpc });
      setConfigured(true);
      setForm("success");
      void loadWalletInfo(found);
      void loadStatus(false);
      window.dispatchEvent(new Event(WALLET_CONFIGURED_EVENT));
    });
  };

  const unlock = async (password: string): Promise<Outcome> => {
    const problem = unlockProblem(password);
    if (problem) return refuse(problem);
    return act("Failed to unlock wallet: ", async () => {
      const answer = await invoke<UnlockAnswer>("unlock_wallet_for_trading", { password });
      if (answer?.public_key) setPublicKey(answer.public_key);
      setConfigured(true);
      // Becoming "management" with a known key loads the balance.
      setForm("management");
    });
  };

  const migrate = async (password: string, confirmPassword: string): Promise<Outcome> => {
    const problem = migrationProblem(password, confirmPassword);
    if (problem) return refuse(problem);
    return act("Failed to migrate to encrypted storage: ", async () => {
      await invoke("migrate_to_encrypted_storage", { password });
      setConfigured(true);
      setForm("status");
      show("success", "Successfully migrated to encrypted storage! Your private key is now secure.");
      void loadStatus();
      void loadWalletInfo(publicKeyRef.current);
    });
  };

  const changePassword = async (current: string, next: string, confirmNext: string): Promise<Outcome> => {
    const problem = passwordChangeProblem(current, next, confirmNext);
    if (problem) return refuse(problem);
    return act("Failed to change password: ", async () => {
      await invoke("change_encryption_password", { oldPassword: current, newPassword: next });
      setForm("status");
      show("success", "Password changed successfully!");
    });
  };

  const remove = (password: string | null): Promise<Outcome> => {
    if (password !== null) {
      const problem = unlockProblem(password);
      if (problem) return Promise.resolve(refuse(problem));
    }
    return act("Failed to remove encrypted private key: ", async () => {
      await invoke("remove_encrypted_private_key", { password: password ?? undefined });
      setConfigured(false);
      setForm("setup");
      setWalletInfo(null);
      setPublicKey("");
      show("info", "Encrypted private key removed. Switched to SIMULATION mode.");
      void loadStatus();
    });
  };

  const requestRemoval = () => {
    if (busyRef.current || !window.confirm(REMOVE_CONFIRMATION)) return;
    // A stored encrypted key goes only with its password; nothing else needs one.
    if (encryptionStatus?.has_encrypted_key === false) void remove(null);
    else setForm("remove");
  };

  const saveRpc = async () => {
    const problem = rpcProblem(heliusRpc, quicknodeRpc);
    if (problem) {
      refuse(problem);
      return;
    }
    await act("Failed to update RPC settings: ", async () => {
      await invoke("update_rpc_settings", { heliusRpc, quicknodeRpc });
      setForm("management");
      show("success", "RPC settings updated successfully!");
      later(RPC_SAVED_RELOAD_MS, () => void loadWalletInfo(publicKeyRef.current));
    });
  };

  const copyAddress = async (fromCard: boolean) => {
    try {
      await navigator.clipboard.writeText(publicKey);
    } catch (error) {
      show("error", "Failed to copy address: " + failureText(error));
      return;
    }
    const copied = show("success", "Address copied to clipboard!");
    if (fromCard) later(COPY_MESSAGE_MS, () => setMessage((shown) => (shown === copied ? null : shown)));
  };

  const manageWallets = () => {
    setConfigured(true);
    setForm("management");
    setMessage(null);
    later(MANAGE_RELOAD_MS, () => void loadWalletInfo(publicKeyRef.current));
  };

  const passwordToggle = { shown: showPassword, onToggle: () => setShowPassword((shown) => !shown) };
  const showCard = configured && (Boolean(encryptionStatus?.has_encrypted_key) || publicKey !== "");

  const body = () => {
    switch (form) {
      case "management":
      case "status":
        return (
          <WalletList
            showCard={form === "management" || showCard}
            publicKey={publicKey}
            walletInfo={walletInfo}
            busy={busy}
            onChangeWallet={() => setForm("setup")}
            onAddFirst={() => setForm("setup")}
            onCopy={() => void copyAddress(true)}
            onView={() => setForm("status_detail")}
            onRpc={() => setForm("edit_rpc")}
            onEdit={() => setForm("change_password")}
            onDelete={requestRemoval}
          />
        );
      case "status_detail":
        return (
          <WalletDetails
            publicKey={publicKey}
            walletInfo={walletInfo}
            onBack={() => setForm("management")}
            onCopy={() => void copyAddress(false)}
          />
        );
      case "setup":
        return (
          <SetupForm
            busy={busy}
            replacesStoredKey={replacesStoredKey}
            showPrivateKey={{ shown: showPrivateKey, onToggle: () => setShowPrivateKey((shown) => !shown) }}
            showPassword={passwordToggle}
            heliusRpc={heliusRpc}
            quicknodeRpc={quicknodeRpc}
            onHeliusChange={setHeliusRpc}
            onQuicknodeChange={setQuicknodeRpc}
            onSubmit={setup}
            onCancel={() => setForm("status")}
          />
        );
      case "unlock":
        return <UnlockForm busy={busy} showPassword={passwordToggle} onSubmit={unlock} onCancel={() => setForm("status")} />;
      case "migrate":
        return <MigrateForm busy={busy} showPassword={passwordToggle} onSubmit={migrate} onSkip={() => setForm("status")} />;
      case "change_password":
        return (
          <ChangePasswordForm busy={busy} showPassword={passwordToggle} onSubmit={changePassword} onCancel={() => setForm("status")} />
        );
      case "remove":
        return <RemoveForm busy={busy} onSubmit={remove} onCancel={() => setForm("management")} />;
      case "edit_rpc":
        return (
          <RpcForm
            busy={busy}
            heliusRpc={heliusRpc}
            quicknodeRpc={quicknodeRpc}
            onHeliusChange={setHeliusRpc}
            onQuicknodeChange={setQuicknodeRpc}
            onSubmit={() => void saveRpc()}
            onBack={() => setForm("management")}
          />
        );
      case "success":
        return <SuccessPage onManage={manageWallets} />;
    }
  };

  return (
    <div className={`${s.panel} wallet-panel`} data-testid="wallet-panel" data-form={form}>
      {body()}
      {message && message.text !== "" && <MessageBar message={message} onDismiss={() => setMessage(null)} />}
    </div>
  );
}
