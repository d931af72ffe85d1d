// What the wallet panel shows besides its forms: the wallet list with the
// wallet card, the wallet details, the success page and the message bar.
import type { ReactNode } from "react";
import { ArrowLeft, CircleAlert, CircleCheck, Copy, Eye, Lock, Pencil, Plus, Server, Shield, Trash2, Wallet } from "lucide-react";
import { holdingText, shortAddress, solText, syncText, type WalletInfo } from "./walletFormat";
import s from "./SecurePrivateKeyManagement.module.css";

export type MessageType = "success" | "error" | "info";
export type PanelMessage = { type: MessageType; text: string };

function BalanceRows({ info }: { info: WalletInfo | null }) {
  return (
    <div className={`${s.rows} wallet-balance-rows`}>
      <div className={s.row}>
        <span className={s.rowLabel}>💰 SOL Balance:</span>
        <span className={`${s.rowValue} wallet-sol-balance`} data-testid="wallet-sol-balance">
          {solText(info)} SOL
        </span>
      </div>
      <div className={s.row}>
        <span className={s.rowLabel}>👻 Vexarin Tokens:</span>
        <span className={`${s.rowValue} wallet-token-holding`}>{holdingText(info)}</span>
      </div>
      <div className={s.row}>
        <span className={s.rowLabel}>🕐 Last Sync:</span>
        <span className={`${s.rowValue} wallet-last-sync`}>{syncText(info)}</span>
      </div>
    </div>
  );
}

function IconButton(props: { title: string; label: string; icon: ReactNode; onClick: () => void; disabled?: boolean; className?: string }) {
  return (
    <button
      type="button"
      className={`${s.cardButton} ${props.className ?? ""} btn-wallet-action`}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      {props.icon}
      {props.label}
    </button>
  );
}

export function WalletList(props: {
  showCard: boolean;
  publicKey: string;
  walletInfo: WalletInfo | null;
  busy: boolean;
  onChangeWallet: () => void;
  onAddFirst: () => void;
  onCopy: () => void;
  onView: () => void;
  onRpc: () => void;
  onEdit: () => void;
  onDelete: () => void;
}) {
  return (
    <div className={`${s.list} wallet-list`}>
      <div className={s.listHeader}>
        <div>
          <h3 className={s.formTitle}>Wallet Management</h3>
          <p className={s.formText}>Manage your encrypted wallets and private keys</p>
        </div>
        <button type="button" className={`${s.button} ${s.secondary} btn btn-secondary`} onClick={props.onChangeWallet}>
          <Wallet size={16} aria-hidden /> Change Wallet
        </button>
      </div>
      {props.showCard ? (
        <div className={`${s.card} wallet-card`} data-testid="wallet-card">
          <div className={s.cardHeader}>
            <div className={s.cardTitle}>
              <strong>Primary Wallet</strong>
              <span className={`${s.address} wallet-address`}>
                {props.publicKey ? shortAddress(props.publicKey) : "Loading..."}
              </span>
              {props.publicKey && (
                <button type="button" className={`${s.copy} btn-copy`} title="Copy full address" aria-label="Copy full address" onClick={props.onCopy}>
                  <Copy size={14} aria-hidden />
                </button>
              )}
            </div>
            <span className={`${s.badge} badge-encrypted`}>
              <Lock size={12} aria-hidden /> Encrypted
            </span>
          </div>
          <BalanceRows info={props.walletInfo} />
          <div className={s.cardActions}>
            <IconButton title="View Details" label="View" icon={<Eye size={14} aria-hidden />} onClick={props.onView} />
            <IconButton title="Edit RPC Settings" label="RPC" icon={<Server size={14} aria-hidden />} onClick={props.onRpc} />
            <IconButton title="Change Password" label="Edit" icon={<Pencil size={14} aria-hidden />} onClick={props.onEdit} />
            <IconButton
              title="Remove Wallet"
              label="Delete"
              icon={<Trash2 size={14} aria-hidden />}
              onClick={props.onDelete}
              disabled={props.busy}
              className={s.cardButtonDanger}
            />
          </div>
        </div>
      ) : (
        <div className={`${s.empty} wallet-empty`}>
          <Wallet size={40} aria-hidden />
          <h4>No Wallets Found</h4>
          <p>Add your first wallet to start trading with Vexarin</p>
          <button type="button" className={`${s.button} ${s.primary} btn btn-primary`} onClick={props.onAddFirst}>
            <Plus size={16} aria-hidden /> Add Your First Wallet
          </button>
        </div>
      )}
    </div>
  );
}

export function WalletDetails(props: { publicKey: string; walletInfo: WalletInfo | null; onBack: () => void; onCopy: () => void }) {
  return (
    <div className={`${s.form} wallet-details`}>
      <button type="button" className={`${s.back} btn-back`} onClick={props.onBack}>
        <ArrowLeft size={16} aria-hidden /> Back to Management
      </button>
      <h3 className={s.formTitle}>Wallet Details</h3>
      {props.publicKey && (
        <div className={`${s.card} wallet-address-card`}>
          <h4>Public Address</h4>
          <div className={s.cardTitle}>
            <code className={`${s.fullAddress} wallet-full-address`}>{props.publicKey}</code>
            <button type="button" className={`${s.copy} btn-copy`} title="Copy full address" aria-label="Copy full address" onClick={props.onCopy}>
              <Copy size={14} aria-hidden />
            </button>
          </div>
        </div>
      )}
      <div className={`${s.card} wallet-security-card`}>
        <h4>Security Information</h4>
        <div className={s.rows}>
          <div className={s.row}>
            <span className={s.rowLabel}>🔐 Encryption:</span>
            <span className={s.rowValue}>Argon2id + XChaCha20-Poly1305</span>
          </div>
          <div className={s.row}>
            <span className={s.rowLabel}>🔑 Key Derivation:</span>
            <span className={s.rowValue}>Password-based</span>
          </div>
          <div className={s.row}>
            <span className={s.rowLabel}>🛡️ Status:</span>
            <span className={s.rowValue}>Protected</span>
          </div>
        </div>
      </div>
      {props.walletInfo && (
        <div className={`${s.card} wallet-balance-card`}>
          <h4>Balance Information</h4>
          <BalanceRows info={props.walletInfo} />
        </div>
      )}
    </div>
  );
}

export function SuccessPage({ onManage }: { onManage: () => void }) {
  return (
    <div className={`${s.form} ${s.successPage} wallet-success`}>
      <CircleCheck size={48} aria-hidden />
      <h3 className={s.formTitle}>Wallet Successfully Configured!</h3>
      <p className={s.formText}>Your private key is now encrypted and secure.</p>
      <button type="button" className={`${s.button} ${s.primary} btn btn-primary`} onClick={onManage}>
        Manage Wallets
      </button>
    </div>
  );
}

const MESSAGE_CLASSES: Record<MessageType, string> = {
  success: s.messageSuccess,
  error: s.messageError,
  info: s.messageInfo,
};

const MESSAGE_ICONS: Record<MessageType, ReactNode> = {
  success: <CircleCheck size={16} aria-hidden />,
  error: <CircleAlert size={16} aria-hidden />,
  info: <Shield size={16} aria-hidden />,
};

export function MessageBar({ message, onDismiss }: { message: PanelMessage; onDismiss: () => void }) {
  return (
    <div
      className={`${s.message} ${MESSAGE_CLASSES[message.type]} wallet-message message-${message.type}`}
      data-testid="wallet-message"
      role={message.type === "error" ? "alert" : "status"}
    >
      {MESSAGE_ICONS[message.type]}
      <span className={s.messageText}>{message.text}</span>
      <button type="button" className={s.dismiss} aria-label="Dismiss message" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
