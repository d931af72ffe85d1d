import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import {
  AlertTriangle,
  Brain,
  CheckCircle,
  Database,
  FolderOpen,
  Info,
  Key,
  RefreshCw,
  Settings as SettingsIcon,
  Trash2,
} from "lucide-react";
import { PageCard } from "../components/PageCard";
import { errorText } from "../components/errorText";
import { useMountState } from "../components/useMountState";
import { invoke, invokeMissing } from "../ipc";
import { AiKeyCards } from "./AiKeyCards";
import { ConfirmationModal } from "./ConfirmationModal";
import { databasePathFor } from "./databasePath";
import { MAINTENANCE_ACTIONS, type MaintenanceAction } from "./maintenance";
import { TelegramSettings } from "./TelegramSettings";
import { usePageMessage } from "./useTimedMessage";
import { SecurePrivateKeyManagement } from "./walletPanel";
import s from "./Settings.module.css";

export const FALLBACK_DB_PATH = "./vexarin-data/vexarin.db";
export const UNKNOWN_DIRECTORY = "Unable to determine";
const HELIUS_PLACEHOLDER = "https://mainnet.helius-rpc.com/?api-key=YOUR_API_KEY";

type PageConfig = {
  dbPath: string;
  hasEncryptedKey: boolean;
  hasLegacyKey: boolean;
  heliusRpcUrl: string;
  configDirPath?: string;
};

type Stats = { tokens: number; transactions: number; dbSize: string };

type Dialog = {
  title: string;
  content: ReactNode;
  confirmText: string;
  type: "warning" | "danger";
  action: () => Promise<void>;
};

type ConfigAnswer = {
  db_path?: string;
  dbPath?: string;
  has_encrypted_key?: boolean;
  has_legacy_key?: boolean;
  helius_rpc?: string;
} | null;

type StatsAnswer = { tokens?: number; transactions?: number; db_size?: string } | null;

const INITIAL_CONFIG: PageConfig = { dbPath: "", hasEncryptedKey: false, hasLegacyKey: false, heliusRpcUrl: "" };

function wholeNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

// The Settings page: the wallet, the database and its maintenance, the
// Telegram notices and the AI keys. One busy flag serialises the page's own
// actions with the Helius save and the AI key saves; every destructive action
// passes through the confirmation dialog.
export function Settings() {
  const mounted = useMountState("settings");
  const [loaded, setLoaded] = useState(false);
  const [config, setConfig] = useState<PageConfig>(INITIAL_CONFIG);
  const [stats, setStats] = useState<Stats>({ tokens: 0, transactions: 0, dbSize: "0 MB" });
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [message, showMessage] = usePageMessage();
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const filePicker = useRef<HTMLInputElement>(null);

  const runBusy = useCallback(async (work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }, []);

  const loadConfig = useCallback(async () => {
    try {
      const answer = await invoke<ConfigAnswer>("get_current_config");
      const next: PageConfig = {
        dbPath: answer?.db_path ?? answer?.dbPath ?? "",
        hasEncryptedKey: answer?.has_encrypted_key === true,
        hasLegacyKey: answer?.has_legacy_key === true,
        heliusRpcUrl: answer?.helius_rpc ?? "",
      };
      try {
        next.configDirPath = await invoke<string>("get_config_directory_path");
      } catch {
        next.configDirPath = UNKNOWN_DIRECTORY;
      }
      setConfig(next);
    } catch {
      setConfig({ ...INITIAL_CONFIG, dbPath: FALLBACK_DB_PATH, configDirPath: UNKNOWN_DIRECTORY });
      showMessage("warning", "Could not load configuration from backend. Using defaults.");
    }
  }, [showMessage]);

  const loadStats = useCallback(async () => {
    try {
      const answer = await invoke<StatsAnswer>("get_database_stats_detailed");
      setStats({
        tokens: wholeNumber(answer?.tokens),
        transactions: wholeNumber(answer?.transactions),
        dbSize: typeof answer?.db_size === "string" ? answer.db_size : "Unknown",
      });
    } catch {
      setStats({ tokens: 0, transactions: 0, dbSize: "Unknown" });
      showMessage("error", "Could not load database statistics from backend.");
    }
  }, [showMessage]);

  useEffect(() => {
    void (async () => {
      await loadConfig();
      await loadStats();
      setLoaded(true);
    })();
  }, [loadConfig, loadStats]);

  const confirm = async () => {
    if (!dialog) return;
    await dialog.action();
    setDialog(null);
  };

  const askMaintenance = (action: MaintenanceAction) =>
    setDialog({
      title: action.title,
      content: action.content,
      confirmText: action.confirmText,
      type: action.type,
      action: () =>
        runBusy(async () => {
          try {
            showMessage("success", await action.run());
            await loadStats();
          } catch (error) {
            showMessage("error", `${action.errorPrefix}${errorText(error)}`);
          }
        }),
    });

  const pickDatabaseFile = (file: File | undefined) => {
    if (!file) return;
    const newPath = databasePathFor(file.name);
    setDialog({
      title: "Change Database Path",
      confirmText: "Change Path",
      type: "warning",
      content: (
        <div>
          <p>Change database path to:</p>
          <p>
            <strong className={s.mono}>{newPath}</strong>
          </p>
          <p>This will:</p>
          <ul>
            <li>
              <strong>Require an application restart</strong> to take effect
            </li>
            <li>All existing data will remain in the current location</li>
            <li>You may need to move your database file manually</li>
          </ul>
        </div>
      ),
      action: () =>
        runBusy(async () => {
          try {
            await invokeMissing("change_database_path", { newPath });
            setConfig((old) => ({ ...old, dbPath: newPath }));
          } catch (error) {
            showMessage("error", `Failed to change database path: ${errorText(error)}`);
          }
        }),
    });
  };

  const openConfigFolder = async () => {
    try {
      await invoke("open_config_directory");
      showMessage("success", "Config directory opened in file manager");
    } catch (error) {
      showMessage("error", `Failed to open config directory: ${errorText(error)}`);
    }
  };

  const saveHelius = () =>
    runBusy(async () => {
      try {
        await invoke("save_helius_rpc_url", { rpcUrl: config.heliusRpcUrl });
        showMessage("success", "Helius RPC URL saved successfully", "keep");
      } catch (error) {
        showMessage("error", `Failed to save RPC URL: ${errorText(error)}`);
      }
    });

  const refresh = async () => {
    await loadConfig();
    await loadStats();
  };

  if (!mounted || !loaded) {
    return <div className={s.loadingPage}>Loading page...</div>;
  }

  const otherActions = [
    { label: "Refresh", description: "Reload configuration & stats", icon: <RefreshCw size={18} />, onClick: () => void refresh() },
    {
      label: "Open Config Folder",
      description: "View logs & configuration files",
      icon: <FolderOpen size={18} />,
      onClick: () => void openConfigFolder(),
    },
  ];

  return (
    <PageCard
      title="Settings"
      icon={<SettingsIcon size={24} color="#64b5f6" />}
      description="Manage your Vexarin configuration and database"
      className="settings-page"
    >
      {message && (
        <div className={`${s.message} ${s[message.type]}`} role="status" data-testid="settings-message">
          {message.type === "success" ? <CheckCircle size={18} /> : message.type === "error" ? <AlertTriangle size={18} /> : <Info size={18} />}
          <span>{message.text}</span>
        </div>
      )}

      <section className={s.section} data-testid="settings-wallet">
        <SectionHeader icon={<Key size={20} />} title="Balance & Private Key Management">
          Configure your Solana private key and balance system for trading
        </SectionHeader>
        <SecurePrivateKeyManagement />
      </section>

      <section className={s.section} data-testid="settings-database">
        <SectionHeader icon={<Database size={20} />} title="Database Management">
          Manage your token data and database settings
        </SectionHeader>

        <div className={s.row}>
          <div className={s.rowText}>
            <span className={s.label}>DATABASE PATH</span>
            <span className={s.mono} title={config.dbPath}>
              {config.dbPath || "Not set"}
            </span>
          </div>
          <input
            ref={filePicker}
            type="file"
            accept=".db,.sqlite,.sqlite3"
            className={s.hidden}
            data-testid="database-file-picker"
            onChange={(e) => {
              pickDatabaseFile(e.target.files?.[0]);
              e.target.value = "";
            }}
          />
          <button type="button" className={s.button} disabled={busy} onClick={() => filePicker.current?.click()}>
            Browse
          </button>
        </div>

        <div className={s.row}>
          <label className={s.rowText}>
            <span className={s.label}>HELIUS RPC URL</span>
            <input
              type="url"
              className={`${s.urlInput} ${s.mono}`}
              placeholder={HELIUS_PLACEHOLDER}
              autoComplete="off"
              spellCheck={false}
              value={config.heliusRpcUrl}
              onChange={(e) => {
                const heliusRpcUrl = e.target.value;
                setConfig((old) => ({ ...old, heliusRpcUrl }));
              }}
            />
          </label>
          <button type="button" className={s.button} disabled={busy || !config.heliusRpcUrl} onClick={() => void saveHelius()}>
            Save
          </button>
        </div>

        <div className={s.row}>
          <div className={s.rowText}>
            <span className={s.label}>CONFIG & LOGS DIRECTORY</span>
            <span className={s.mono} title={config.configDirPath}>
              {config.configDirPath ?? "Loading..."}
            </span>
            <small className={s.muted}>Contains: logs, database, settings</small>
          </div>
          <button type="button" className={s.button} onClick={() => void openConfigFolder()}>
            Open Folder
          </button>
        </div>

        <div className={s.figures}>
          <Figure label="Total Tokens" value={stats.tokens.toLocaleString()} />
          <Figure label="Transactions" value={stats.transactions.toLocaleString()} />
          <Figure label="Size" value={stats.dbSize} />
        </div>

        <div className={s.actions}>
          {MAINTENANCE_ACTIONS.map((action) => (
            <button
              key={action.id}
              type="button"
              className={`${s.action} ${action.type === "danger" ? s.actionDanger : s.actionWarning}`}
              disabled={busy}
              onClick={() => askMaintenance(action)}
            >
              <Trash2 size={18} />
              <span className={s.actionText}>
                <span className={s.actionLabel}>{action.label}</span>
                <small>{action.description}</small>
              </span>
            </button>
          ))}
          {otherActions.map((action) => (
            <button key={action.label} type="button" className={s.action} disabled={busy} onClick={action.onClick}>
              {action.icon}
              <span className={s.actionText}>
                <span className={s.actionLabel}>{action.label}</span>
                <small>{action.description}</small>
              </span>
            </button>
          ))}
        </div>
      </section>

      <TelegramSettings />

      <section className={s.section} data-testid="settings-ai">
        <SectionHeader icon={<Brain size={20} />} title="AI Services Configuration">
          Configure API keys for AI trading advisors and analysis
        </SectionHeader>
        <AiKeyCards busy={busy} runBusy={runBusy} />
      </section>

      {busy &&
        createPortal(
          <div className={s.busyOverlay} data-testid="settings-busy">
            Loading...
          </div>,
          document.body,
        )}

      <ConfirmationModal
        isOpen={dialog !== null}
        onClose={() => setDialog(null)}
        onConfirm={() => void confirm()}
        title={dialog?.title ?? ""}
        message={dialog?.content ?? ""}
        confirmText={dialog?.confirmText}
        type={dialog?.type}
        loading={busy}
      />
    </PageCard>
  );
}

function SectionHeader({ icon, title, children }: { icon: ReactNode; title: string; children: ReactNode }) {
  return (
    <div className={s.sectionHeader}>
      <h3 className={s.sectionTitle}>
        {icon}
        {title}
      </h3>
      <p className={s.sectionDescription}>{children}</p>
    </div>
  );
}

function Figure({ label, value }: { label: string; value: string }) {
  return (
    <div className={s.figure}>
      <span className={s.figureValue}>{value}</span>
      <span className={s.figureLabel}>{label}</span>
    </div>
  );
}
