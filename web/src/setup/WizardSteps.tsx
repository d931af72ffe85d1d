import type { ReactNode } from "react";
import { CircleCheck, Database, Info, Server, TriangleAlert } from "lucide-react";
import { rpcUrlProblem } from "../settings/rpcUrl";
import { openWebLink } from "./openWebLink";
import s from "./SetupWizard.module.css";

// Where users get their Helius RPC URL.
export const RPC_PROVIDER_URL = "https://www.helius.dev/";
const RPC_PROVIDER_DOMAIN = "helius.dev";
const RPC_URL_SAMPLE = "https://mainnet.helius-rpc.com/?api-key=YOUR_API_KEY";

const DATABASE_PATH_FIELD = "setup-database-path";
const RPC_URL_FIELD = "setup-rpc-url";

function StepIntro({ Icon, heading, text }: { Icon: typeof Database; heading: string; text: string }) {
  return (
    <>
      <Icon className={s.stepIcon} size={48} aria-hidden />
      <h2 className={s.stepHeading}>{heading}</h2>
      <p className={s.stepText}>{text}</p>
    </>
  );
}

function SuccessLine({ children }: { children: ReactNode }) {
  return (
    <p className={`${s.successLine} success-message`}>
      <CircleCheck size={16} aria-hidden />
      <span>{children}</span>
    </p>
  );
}

export function DatabaseStep(props: {
  pathText: string;
  databasePath: string;
  onPathChange: (text: string) => void;
  onPathBlur: () => void;
  onDefault: () => void;
}) {
  return (
    <>
      <StepIntro
        Icon={Database}
        heading="Choose Database Location"
        text="Select where you want to store your Vexarin database file. This will contain all your token data and trading history."
      />
      <div className={`${s.infoBox} info-box`}>
        <Info size={20} aria-hidden />
        <p>
          <strong>Important:</strong> Choose a location you can remember and that has enough space (recommended: at
          least 1GB free).
        </p>
      </div>
      <div className={`${s.field} form-group`}>
        <label htmlFor={DATABASE_PATH_FIELD}>Database Path:</label>
        <div className={s.inputRow}>
          <input
            id={DATABASE_PATH_FIELD}
            type="text"
            className={s.input}
            value={props.pathText}
            placeholder="Enter database path (e.g., ./data/vexarin.db)"
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => props.onPathChange(event.target.value)}
            onBlur={props.onPathBlur}
          />
          <button type="button" className={`${s.button} ${s.secondary} btn btn-secondary`} onClick={props.onDefault}>
            <Database size={16} aria-hidden />
            Default
          </button>
        </div>
        <p className={s.help}>
          Enter a path where you want to store the database file. The directory will be created if it doesn't exist.
        </p>
      </div>
      {props.databasePath !== "" && <SuccessLine>Database will be created at: {props.databasePath}</SuccessLine>}
    </>
  );
}

// What the agent will say of the URL: the wizard goes on only with one it takes.
export function wizardRpcUrlProblem(rpcUrl: string): string | null {
  return rpcUrlProblem("Helius", rpcUrl);
}

function RpcUrlLine({ rpcUrl }: { rpcUrl: string }) {
  const problem = wizardRpcUrlProblem(rpcUrl);
  if (problem === null) return <SuccessLine>RPC URL configured successfully</SuccessLine>;
  return (
    <p className={`${s.problemLine} rpc-url-problem`} role="alert">
      <TriangleAlert size={16} aria-hidden />
      <span>{problem}</span>
    </p>
  );
}

export function RpcStep({ rpcUrl, onRpcUrlChange }: { rpcUrl: string; onRpcUrlChange: (url: string) => void }) {
  return (
    <>
      <StepIntro
        Icon={Server}
        heading="Helius RPC Configuration"
        text="Configure your Helius RPC URL for blockchain access. This is required for the application to function properly."
      />
      <div className={`${s.infoBox} info-box`}>
        <Info size={20} aria-hidden />
        <p>
          <strong>Required:</strong> You need a Helius RPC URL to access Solana blockchain data. Get yours at{" "}
          <button type="button" className={`${s.link} link-button`} onClick={() => void openWebLink(RPC_PROVIDER_URL)}>
            {RPC_PROVIDER_DOMAIN}
          </button>
        </p>
      </div>
      <div className={`${s.field} form-group`}>
        <label htmlFor={RPC_URL_FIELD}>Helius RPC URL:</label>
        <input
          id={RPC_URL_FIELD}
          type="url"
          className={s.input}
          value={rpcUrl}
          placeholder={RPC_URL_SAMPLE}
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => onRpcUrlChange(event.target.value)}
        />
        <p className={s.help}>Enter your complete Helius RPC URL including your API key</p>
      </div>
      {rpcUrl !== "" && <RpcUrlLine rpcUrl={rpcUrl} />}
    </>
  );
}

function SummaryItem({ Icon, label, value }: { Icon: typeof Database; label: string; value: string }) {
  return (
    <li className={`${s.summaryItem} summary-item`}>
      <span className={s.summaryIcon}>
        <Icon size={20} aria-hidden />
      </span>
      <span className={s.summaryText}>
        <span className={s.summaryLabel}>{label}</span>
        <span className={s.summaryValue}>{value}</span>
      </span>
    </li>
  );
}

// The RPC URL carries the user's API key: the summary only says whether one is set.
export function ConfirmationStep({ databasePath, rpcUrl }: { databasePath: string; rpcUrl: string }) {
  return (
    <>
      <StepIntro
        Icon={CircleCheck}
        heading="Review Configuration"
        text="Please review your settings before completing the setup."
      />
      <ul className={`${s.summary} config-summary`}>
        <SummaryItem Icon={Database} label="Database Location" value={databasePath} />
        <SummaryItem Icon={Server} label="Helius RPC URL" value={rpcUrl !== "" ? "Configured ✓" : "Not configured"} />
      </ul>
    </>
  );
}
