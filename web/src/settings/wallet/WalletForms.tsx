// The wallet panel's input forms. Keys and passwords stay in their input
// elements (secretField.ts): a form reads them when its action starts and
// empties them once the action's command has answered, success or failure.
// A refused input (the panel's checks) reaches no command and keeps them.
import { useId, type KeyboardEvent, type ReactNode } from "react";
import { ArrowLeft, Info, Server, ShieldCheck, TriangleAlert } from "lucide-react";
import { Field, RPC_REQUIRED_NOTE, RpcFields, ShowToggle } from "./WalletFields";
import { hasRpcEndpoint, type SetupInput } from "./walletChecks";
import { secretInputProps, useSecretField, type SecretField } from "./secretField";
import s from "./SecurePrivateKeyManagement.module.css";

/** What became of an action: refused by the checks, or its command answered. */
export type Outcome = "refused" | "answered";

type Toggle = { shown: boolean; onToggle: () => void };

function clearWhenAnswered(outcome: Outcome, fields: SecretField[]) {
  if (outcome === "answered") for (const field of fields) field.clear();
}

function FormHeader({ title, text }: { title: string; text: string }) {
  return (
    <div className={s.formHeader}>
      <h3 className={s.formTitle}>{title}</h3>
      <p className={s.formText}>{text}</p>
    </div>
  );
}

function Actions({ children }: { children: ReactNode }) {
  return <div className={`${s.actions} form-actions`}>{children}</div>;
}

function PrimaryButton(props: { label: string; busyLabel: string; busy: boolean; disabled: boolean; onClick: () => void; danger?: boolean }) {
  return (
    <button
      type="button"
      className={`${s.button} ${props.danger ? s.danger : s.primary} btn ${props.danger ? "btn-danger" : "btn-primary"}`}
      disabled={props.busy || props.disabled}
      onClick={props.onClick}
    >
      {props.busy ? props.busyLabel : props.label}
    </button>
  );
}

function CancelButton({ onClick, label = "Cancel" }: { onClick: () => void; label?: string }) {
  return (
    <button type="button" className={`${s.button} ${s.secondary} btn btn-secondary`} onClick={onClick}>
      {label}
    </button>
  );
}

function SecretInput(props: { id: string; field: SecretField; shown: boolean; placeholder: string; onEnter?: () => void; toggle?: Toggle & { what: string } }) {
  const onKeyDown = props.onEnter
    ? (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        props.onEnter?.();
      }
    : undefined;
  return (
    <div className={s.inputRow}>
      <input
        id={props.id}
        className={s.input}
        placeholder={props.placeholder}
        onKeyDown={onKeyDown}
        {...secretInputProps(props.field, props.shown)}
      />
      {props.toggle && <ShowToggle shown={props.toggle.shown} onToggle={props.toggle.onToggle} what={props.toggle.what} />}
    </div>
  );
}

export function SetupForm(props: {
  busy: boolean;
  replacesStoredKey: boolean;
  showPrivateKey: Toggle;
  showPassword: Toggle;
  heliusRpc: string;
  quicknodeRpc: string;
  onHeliusChange: (text: string) => void;
  onQuicknodeChange: (text: string) => void;
  onSubmit: (input: SetupInput) => Promise<Outcome>;
  onCancel: () => void;
}) {
  const ids = { key: useId(), current: useId(), password: useId(), confirm: useId() };
  const key = useSecretField();
  const current = useSecretField();
  const password = useSecretField();
  const confirm = useSecretField();
  const hasEndpoint = hasRpcEndpoint(props.heliusRpc, props.quicknodeRpc);
  const incomplete =
    key.kind === "empty" ||
    password.kind === "empty" ||
    confirm.kind === "empty" ||
    (props.replacesStoredKey && current.kind === "empty");
  const submit = async () => {
    const outcome = await props.onSubmit({
      privateKey: key.read(),
      currentPassword: current.read(),
      password: password.read(),
      confirmPassword: confirm.read(),
      heliusRpc: props.heliusRpc,
      quicknodeRpc: props.quicknodeRpc,
    });
    clearWhenAnswered(outcome, [key, current, password, confirm]);
  };
  return (
    <div className={`${s.form} wallet-setup-form`}>
      <FormHeader
        title="🔐 Setup Encrypted Private Key Storage"
        text="Configure your Solana wallet with encryption for secure REAL mode trading"
      />
      <div className={s.section}>
        <h4 className={s.sectionTitle}>
          <Server size={18} aria-hidden /> 🌐 RPC Configuration
        </h4>
        <p className={s.formText}>
          Vexarin needs a reliable RPC endpoint to check your SOL balance and SPL tokens. The default Solana RPC is
          rate-limited and unreliable. Please provide at least one premium RPC endpoint with generous free tiers:
        </p>
      </div>
      <div className={`${s.infoBox} security-tips`}>
        <ShieldCheck size={20} aria-hidden />
        <div>
          <strong>Security Best Practices</strong>
          <ul>
            <li>Use a strong, unique password for encryption (12+ characters recommended)</li>
            <li>Never share your private key or encryption password with anyone</li>
            <li>REAL mode executes actual trades with real SOL - test thoroughly in SIMULATION first</li>
            <li>Keep backups of your private key in a secure location</li>
            <li>Your encryption password cannot be recovered if lost</li>
          </ul>
        </div>
      </div>
      <Field id={ids.key} label="Private Key (Base58 encoded):">
        <SecretInput
          id={ids.key}
          field={key}
          shown={props.showPrivateKey.shown}
          placeholder="Enter your Solana wallet private key..."
          toggle={{ ...props.showPrivateKey, what: "private key" }}
        />
      </Field>
      {props.replacesStoredKey && (
        <Field
          id={ids.current}
          label="Current Password:"
          hint={<p className={s.hint}>A wallet is already stored: its password is needed to replace it.</p>}
        >
          <SecretInput id={ids.current} field={current} shown={false} placeholder="Enter your current password..." />
        </Field>
      )}
      <Field id={ids.password} label="Encryption Password:">
        <SecretInput
          id={ids.password}
          field={password}
          shown={props.showPassword.shown}
          placeholder="Choose a strong encryption password (8+ characters)..."
          toggle={{ ...props.showPassword, what: "password" }}
        />
      </Field>
      <Field id={ids.confirm} label="Confirm Password:">
        <SecretInput id={ids.confirm} field={confirm} shown={false} placeholder="Confirm your encryption password..." />
      </Field>
      <RpcFields
        variant="setup"
        heliusRpc={props.heliusRpc}
        quicknodeRpc={props.quicknodeRpc}
        onHeliusChange={props.onHeliusChange}
        onQuicknodeChange={props.onQuicknodeChange}
      />
      {!hasEndpoint && <p className={`${s.note} rpc-required-note`}>{RPC_REQUIRED_NOTE}</p>}
      <Actions>
        <PrimaryButton
          label="Setup Encrypted Storage"
          busyLabel="Encrypting..."
          busy={props.busy}
          disabled={incomplete || !hasEndpoint}
          onClick={() => void submit()}
        />
        <CancelButton onClick={props.onCancel} />
      </Actions>
    </div>
  );
}

export function UnlockForm(props: { busy: boolean; showPassword: Toggle; onSubmit: (password: string) => Promise<Outcome>; onCancel: () => void }) {
  const id = useId();
  const password = useSecretField();
  const submit = async () => {
    if (props.busy) return;
    clearWhenAnswered(await props.onSubmit(password.read()), [password]);
  };
  return (
    <div className={`${s.form} wallet-unlock-form`}>
      <FormHeader
        title="🔓 Unlock Encrypted Wallet"
        text="Enter your password to decrypt and activate your private key for REAL mode trading"
      />
      <Field id={id} label="Encryption Password:">
        <SecretInput
          id={id}
          field={password}
          shown={props.showPassword.shown}
          placeholder="Enter your encryption password..."
          onEnter={() => void submit()}
          toggle={{ ...props.showPassword, what: "password" }}
        />
      </Field>
      <Actions>
        <PrimaryButton
          label="Unlock Wallet"
          busyLabel="Unlocking..."
          busy={props.busy}
          disabled={password.kind !== "text"}
          onClick={() => void submit()}
        />
        <CancelButton onClick={props.onCancel} />
      </Actions>
    </div>
  );
}

export function MigrateForm(props: {
  busy: boolean;
  showPassword: Toggle;
  onSubmit: (password: string, confirmPassword: string) => Promise<Outcome>;
  onSkip: () => void;
}) {
  const ids = { password: useId(), confirm: useId() };
  const password = useSecretField();
  const confirm = useSecretField();
  const submit = async () => {
    clearWhenAnswered(await props.onSubmit(password.read(), confirm.read()), [password, confirm]);
  };
  return (
    <div className={`${s.form} wallet-migrate-form`}>
      <FormHeader
        title="🔄 Migrate to Encrypted Storage"
        text="We found an unencrypted private key. Migrate it to secure encrypted storage for better protection."
      />
      <div className={`${s.warningBox} migration-warning`}>
        <TriangleAlert size={20} aria-hidden />
        <p>Your current private key is stored in plain text and should be encrypted immediately.</p>
      </div>
      <Field id={ids.password} label="Choose Encryption Password:">
        <SecretInput
          id={ids.password}
          field={password}
          shown={props.showPassword.shown}
          placeholder="Choose a strong encryption password (8+ characters)..."
          toggle={{ ...props.showPassword, what: "password" }}
        />
      </Field>
      <Field id={ids.confirm} label="Confirm Password:">
        <SecretInput id={ids.confirm} field={confirm} shown={false} placeholder="Confirm your encryption password..." />
      </Field>
      <Actions>
        <PrimaryButton
          label="Migrate to Encrypted Storage"
          busyLabel="Migrating..."
          busy={props.busy}
          disabled={password.kind === "empty" || confirm.kind === "empty"}
          onClick={() => void submit()}
        />
        <CancelButton onClick={props.onSkip} label="Skip for Now" />
      </Actions>
    </div>
  );
}

export function ChangePasswordForm(props: {
  busy: boolean;
  showPassword: Toggle;
  onSubmit: (current: string, next: string, confirmNext: string) => Promise<Outcome>;
  onCancel: () => void;
}) {
  const ids = { current: useId(), next: useId(), confirm: useId() };
  const current = useSecretField();
  const next = useSecretField();
  const confirm = useSecretField();
  const submit = async () => {
    clearWhenAnswered(await props.onSubmit(current.read(), next.read(), confirm.read()), [current, next, confirm]);
  };
  return (
    <div className={`${s.form} wallet-password-form`}>
      <FormHeader
        title="🔑 Change Encryption Password"
        text="Update your encryption password. You'll need your current password to proceed."
      />
      <Field id={ids.current} label="Current Password:">
        <SecretInput id={ids.current} field={current} shown={false} placeholder="Enter your current password..." />
      </Field>
      <Field id={ids.next} label="New Password:">
        <SecretInput
          id={ids.next}
          field={next}
          shown={props.showPassword.shown}
          placeholder="Choose a new encryption password (8+ characters)..."
          toggle={{ ...props.showPassword, what: "password" }}
        />
      </Field>
      <Field id={ids.confirm} label="Confirm New Password:">
        <SecretInput id={ids.confirm} field={confirm} shown={false} placeholder="Confirm your new password..." />
      </Field>
      <Actions>
        <PrimaryButton
          label="Change Password"
          busyLabel="Changing..."
          busy={props.busy}
          disabled={current.kind === "empty" || next.kind === "empty" || confirm.kind === "empty"}
          onClick={() => void submit()}
        />
        <CancelButton onClick={props.onCancel} />
      </Actions>
    </div>
  );
}

// The stored key is removed only with its password: the agent asks for it,
// so "Delete" leads here once the removal is confirmed.
export function RemoveForm(props: { busy: boolean; onSubmit: (password: string) => Promise<Outcome>; onCancel: () => void }) {
  const id = useId();
  const password = useSecretField();
  const submit = async () => {
    if (props.busy) return;
    clearWhenAnswered(await props.onSubmit(password.read()), [password]);
  };
  return (
    <div className={`${s.form} wallet-remove-form`}>
      <FormHeader
        title="🗑️ Remove Encrypted Wallet"
        text="Enter your encryption password to remove the stored private key. REAL mode trading stays disabled until a wallet is set up again."
      />
      <Field id={id} label="Encryption Password:">
        <SecretInput id={id} field={password} shown={false} placeholder="Enter your encryption password..." onEnter={() => void submit()} />
      </Field>
      <Actions>
        <PrimaryButton
          label="Remove Wallet"
          busyLabel="Removing..."
          busy={props.busy}
          disabled={password.kind !== "text"}
          danger
          onClick={() => void submit()}
        />
        <CancelButton onClick={props.onCancel} />
      </Actions>
    </div>
  );
}

export function RpcForm(props: {
  busy: boolean;
  heliusRpc: string;
  quicknodeRpc: string;
  onHeliusChange: (text: string) => void;
  onQuicknodeChange: (text: string) => void;
  onSubmit: () => void;
  onBack: () => void;
}) {
  const hasEndpoint = hasRpcEndpoint(props.heliusRpc, props.quicknodeRpc);
  return (
    <div className={`${s.form} wallet-rpc-form`}>
      <button type="button" className={`${s.back} btn-back`} onClick={props.onBack}>
        <ArrowLeft size={16} aria-hidden /> Back to Management
      </button>
      <FormHeader
        title="🌐 Edit RPC Settings"
        text="Update your RPC endpoints for balance checking and token information. At least one endpoint is required."
      />
      <div className={`${s.infoBox} rpc-info`}>
        <Info size={20} aria-hidden />
        <div>
          <strong>Why RPC endpoints matter</strong>
          <p>
            RPC endpoints are used to communicate with the Solana blockchain. Vexarin needs reliable endpoints to check
            your SOL balance and SPL tokens. Free endpoints offer generous tiers that are perfect for personal use.
          </p>
        </div>
      </div>
      <RpcFields
        variant="edit"
        heliusRpc={props.heliusRpc}
        quicknodeRpc={props.quicknodeRpc}
        onHeliusChange={props.onHeliusChange}
        onQuicknodeChange={props.onQuicknodeChange}
      />
      {!hasEndpoint && <p className={`${s.note} ${s.noteError} rpc-required-note error`}>{RPC_REQUIRED_NOTE}</p>}
      <Actions>
        <PrimaryButton label="Save RPC Settings" busyLabel="Saving..." busy={props.busy} disabled={!hasEndpoint} onClick={props.onSubmit} />
        <CancelButton onClick={props.onBack} />
      </Actions>
    </div>
  );
}
