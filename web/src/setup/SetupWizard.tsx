import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Check, CircleCheck, Database, Server, TriangleAlert } from "lucide-react";
import { invoke } from "../ipc";
import { completeDatabasePath, DATABASE_FILE_NAME } from "./databasePath";
import { ConfirmationStep, DatabaseStep, RpcStep, wizardRpcUrlProblem } from "./WizardSteps";
import s from "./SetupWizard.module.css";

// The record setup_application takes. The wallet key is not set up here (the
// wallet panel stores it encrypted under a password later), so it is always null.
export type SetupConfig = {
  db_path: string;
  private_key: null;
  helius_rpc_url: string;
};

type Props = {
  // Called once, with the record the agent was set up with.
  onComplete: (config: SetupConfig) => void;
};

type StepId = 1 | 2 | 3;

const STEPS: { id: StepId; title: string; description: string; Icon: typeof Database }[] = [
  { id: 1, title: "Database Location", description: "Choose where to store your Vexarin database", Icon: Database },
  {
    id: 2,
    title: "RPC Configuration",
    description: "Configure your Helius RPC URL for blockchain access",
    Icon: Server,
  },
  { id: 3, title: "Confirmation", description: "Review your configuration", Icon: CircleCheck },
];

const LAST_STEP: StepId = 3;

// The default database file: the agent's own choice, else the file in its
// configuration directory, else nothing (the user then types a path).
async function loadDefaultDatabasePath(): Promise<string> {
  try {
    return completeDatabasePath(await invoke<string>("get_default_database_path_for_setup"));
  } catch (error) {
    console.error("Failed to get default database path:", error);
  }
  try {
    const directory = await invoke<string>("get_config_directory_path");
    return completeDatabasePath(`${directory}/${DATABASE_FILE_NAME}`);
  } catch (error) {
    console.error("Failed to get config directory:", error);
    return "";
  }
}

// The native side rejects with its error text; an Error carries it as message.
function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "object" && error !== null && "message" in error) {
    const { message } = error as { message: unknown };
    if (typeof message === "string" && message) return message;
  }
  if (typeof error === "string" && error) return error;
  return "Unknown error occurred";
}

const cx = (...names: (string | false)[]) => names.filter(Boolean).join(" ");

export function SetupWizard({ onComplete }: Props) {
  const [step, setStep] = useState<StepId>(1);
  // What the path field shows; the completed form is what every other place uses.
  const [pathText, setPathText] = useState("");
  const [rpcUrl, setRpcUrl] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  // Guards that must hold between renders: two quick clicks see the same state.
  const busyRef = useRef(false);
  const completedRef = useRef(false);
  const pathEditedRef = useRef(false);
  const defaultRequestRef = useRef(0);

  const databasePath = completeDatabasePath(pathText);

  const fillDefaultPath = async (fromMount: boolean) => {
    const request = ++defaultRequestRef.current;
    const path = await loadDefaultDatabasePath();
    // A later request wins; the path found at mount never replaces what the user typed meanwhile.
    if (request !== defaultRequestRef.current) return;
    if (fromMount && pathEditedRef.current) return;
    setPathText(path);
  };

  useEffect(() => {
    void fillDefaultPath(true);
    return () => {
      // An answer arriving after the wizard is gone changes nothing.
      defaultRequestRef.current++;
    };
  }, []);

  const canLeave = step === 1 ? databasePath !== "" : step === 2 ? rpcUrl !== "" && wizardRpcUrlProblem(rpcUrl) === null : true;

  const goTo = (next: StepId) => {
    if (busyRef.current) return;
    if (step === 1) setPathText(databasePath);
    setError("");
    setStep(next);
  };

  const next = () => {
    if (!canLeave || step >= LAST_STEP) return;
    goTo((step + 1) as StepId);
  };

  const previous = () => {
    if (step <= 1) return;
    goTo((step - 1) as StepId);
  };

  const completeSetup = async () => {
    if (busyRef.current || completedRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    const config: SetupConfig = { db_path: databasePath, private_key: null, helius_rpc_url: rpcUrl };
    try {
      await invoke("setup_application", { config });
      completedRef.current = true;
    } catch (failure) {
      console.error("Setup error:", failure);
      setError(`Setup failed: ${failureText(failure)}`);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
    // Outside the try: a fault in the caller is not a failed setup.
    if (completedRef.current) onComplete(config);
  };

  const progressStyle = { "--progress-width": `${((step - 1) / 2) * 100}%` } as CSSProperties;

  return (
    <div className={`${s.wizard} setup-wizard`} data-testid="setup-wizard">
      <div className={`${s.container} setup-container`}>
        <header className={`${s.header} setup-header`}>
          <img className={s.logo} src="/logo_transparent_200_white_border.png" alt="Vexarin" width={80} height={80} />
          <h1 className={s.title}>Welcome to Vexarin V2</h1>
          <p className={s.subtitle}>Let's get you set up in just a few steps</p>
        </header>

        <div className={`${s.progress} setup-progress`} style={progressStyle}>
          <div className={s.track} aria-hidden>
            <div className={s.fill} />
          </div>
          <ol className={s.steps} aria-label="Setup progress">
            {STEPS.map(({ id, title, description, Icon }) => {
              const active = id <= step;
              const completed = id < step;
              return (
                <li
                  key={id}
                  className={cx(
                    s.progressStep,
                    "progress-step",
                    active && s.active,
                    active && "active",
                    completed && s.completed,
                    completed && "completed",
                  )}
                  aria-current={id === step ? "step" : undefined}
                >
                  <span className={s.stepCircle}>
                    {completed ? <Check size={20} aria-hidden /> : <Icon size={20} aria-hidden />}
                  </span>
                  <span className={s.stepTitle}>{title}</span>
                  <span className={s.stepDescription}>{description}</span>
                </li>
              );
            })}
          </ol>
        </div>

        <div key={step} className={`${s.step} setup-step`}>
          {step === 1 && (
            <DatabaseStep
              pathText={pathText}
              databasePath={databasePath}
              onPathChange={(text) => {
                pathEditedRef.current = true;
                setPathText(text);
              }}
              onPathBlur={() => setPathText(databasePath)}
              onDefault={() => void fillDefaultPath(false)}
            />
          )}
          {step === 2 && <RpcStep rpcUrl={rpcUrl} onRpcUrlChange={setRpcUrl} />}
          {step === 3 && <ConfirmationStep databasePath={databasePath} rpcUrl={rpcUrl} />}
        </div>

        {error !== "" && (
          <div className={`${s.error} error-message`} role="alert">
            <TriangleAlert size={20} aria-hidden />
            <span>{error}</span>
          </div>
        )}

        <div className={`${s.actions} setup-actions`}>
          {step > 1 ? (
            <button
              type="button"
              className={`${s.button} ${s.secondary} btn btn-secondary`}
              onClick={previous}
              disabled={busy}
            >
              Previous
            </button>
          ) : (
            <span />
          )}
          {step < LAST_STEP ? (
            <button
              type="button"
              className={`${s.button} ${s.primary} btn btn-primary`}
              onClick={next}
              disabled={!canLeave || busy}
            >
              Next
            </button>
          ) : (
            <button
              type="button"
              className={`${s.button} ${s.success} btn btn-success`}
              onClick={() => void completeSetup()}
              disabled={busy}
            >
              {busy ? "Setting up..." : "Complete Setup"}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
