// The pieces the wallet panel's forms share: a labelled field, the show
// toggle of a masked field, and the two RPC endpoint fields with their
// provider links.
import { useId, type ReactNode } from "react";
import { Eye, EyeOff } from "lucide-react";
import { HELIUS, QUICKNODE, openProviderSite, type RpcProvider } from "./providerLinks";
import s from "./SecurePrivateKeyManagement.module.css";

export function Field({ label, id, children, hint }: { label: string; id: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className={`${s.field} form-group`}>
      <label htmlFor={id}>{label}</label>
      {children}
      {hint}
    </div>
  );
}

export function ShowToggle({ shown, onToggle, what }: { shown: boolean; onToggle: () => void; what: string }) {
  return (
    <button
      type="button"
      className={`${s.toggle} toggle-visibility`}
      aria-label={shown ? `Hide ${what}` : `Show ${what}`}
      aria-pressed={shown}
      onClick={onToggle}
    >
      {shown ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
    </button>
  );
}

function ProviderHint({ provider, text, tail }: { provider: RpcProvider; text: string; tail?: string }) {
  return (
    <p className={s.hint}>
      {text}{" "}
      <button type="button" className={`${s.link} link-button`} onClick={() => void openProviderSite(provider.url)}>
        {provider.site}
      </button>
      {tail && ` ${tail}`}
    </p>
  );
}

export const RPC_REQUIRED_NOTE = "At least one RPC endpoint is required for balance checking";

export function RpcFields(props: {
  variant: "setup" | "edit";
  heliusRpc: string;
  quicknodeRpc: string;
  onHeliusChange: (text: string) => void;
  onQuicknodeChange: (text: string) => void;
}) {
  const heliusId = useId();
  const quicknodeId = useId();
  const setup = props.variant === "setup";
  // The URLs carry API keys: nothing a browser would remember or correct.
  const urlInput = { type: "url", spellCheck: false, autoComplete: "off", className: s.input } as const;
  return (
    <>
      <Field
        id={heliusId}
        label={setup ? "Helius RPC URL (Optional):" : "Helius RPC URL:"}
        hint={
          <ProviderHint
            provider={HELIUS}
            text="Get free Helius API key at"
            tail={setup ? undefined : "- 100k free requests/month"}
          />
        }
      >
        <input
          id={heliusId}
          {...urlInput}
          placeholder={HELIUS.placeholder}
          value={props.heliusRpc}
          onChange={(event) => props.onHeliusChange(event.target.value)}
        />
      </Field>
      <Field
        id={quicknodeId}
        label={setup ? "QuickNode RPC URL (Optional):" : "QuickNode RPC URL:"}
        hint={
          <ProviderHint
            provider={QUICKNODE}
            text="Get free QuickNode endpoint at"
            tail={setup ? undefined : "- 50k free requests/month"}
          />
        }
      >
        <input
          id={quicknodeId}
          {...urlInput}
          placeholder={QUICKNODE.placeholder}
          value={props.quicknodeRpc}
          onChange={(event) => props.onQuicknodeChange(event.target.value)}
        />
      </Field>
    </>
  );
}
