import { useEffect, useState } from "react";
import toast from "react-hot-toast";
import { errorText } from "../components/errorText";
import { invoke } from "../ipc";
import s from "./TelegramSettings.module.css";

type TelegramConfig = { is_configured?: boolean; bot_token?: string; chat_id?: string } | null;

// The Telegram section of the Settings page: sets up, tests and removes the
// bot that announces closed trades. The agent lists the stored token only
// masked, so enabling again needs the token typed again; the typed token is
// emptied as soon as the setup answers.
export function TelegramSettings() {
  const [botToken, setBotToken] = useState("");
  const [chatId, setChatId] = useState("");
  const [storedToken, setStoredToken] = useState("");
  const [enabled, setEnabled] = useState(false);
  // The buttons share one busy flag; the running one shows its busy label.
  const [running, setRunning] = useState<"" | "setup" | "test" | "disable">("");
  const busy = running !== "";

  const loadConfig = async () => {
    try {
      const config = await invoke<TelegramConfig>("get_telegram_config");
      if (config?.is_configured) {
        setStoredToken(config.bot_token ?? "");
        setChatId(config.chat_id ?? "");
      }
    } catch (error) {
      console.error("Failed to load Telegram config:", errorText(error));
    }
  };

  useEffect(() => {
    void loadConfig();
    invoke<boolean>("is_telegram_enabled")
      .then((answer) => setEnabled(answer === true))
      .catch((error: unknown) => console.error("Failed to check Telegram status:", errorText(error)));
  }, []);

  const enable = async () => {
    const token = botToken.trim();
    const chat = chatId.trim();
    if (!token || !chat) {
      toast.error("Please fill in both Bot Token and Chat ID");
      return;
    }
    setRunning("setup");
    try {
      await invoke("setup_telegram_notifications", { botToken: token, chatId: chat });
      toast.success("✅ Telegram notifications enabled and saved!");
      setEnabled(true);
      void loadConfig();
    } catch (error) {
      toast.error(`❌ Failed to setup Telegram: ${errorText(error)}`);
    } finally {
      setBotToken("");
      setRunning("");
    }
  };

  const sendTest = async () => {
    setRunning("test");
    try {
      await invoke("test_telegram_notification");
      toast.success("✅ Test notification sent! Check your Telegram.");
    } catch (error) {
      toast.error(`❌ Failed to send test: ${errorText(error)}`);
    } finally {
      setRunning("");
    }
  };

  const disable = async () => {
    setRunning("disable");
    try {
      await invoke("disable_telegram_notifications");
      toast.success("Telegram notifications disabled and config removed");
      setEnabled(false);
      setBotToken("");
      setChatId("");
      setStoredToken("");
    } catch (error) {
      toast.error(`Failed to disable: ${errorText(error)}`);
    } finally {
      setRunning("");
    }
  };

  return (
    <section className={`${s.panel} telegram-settings`} data-testid="telegram-settings">
      <h3 className={s.title}>📱 Telegram Notifications</h3>
      <p className={s.lead}>Get instant notifications for all closed trades with P&L stats and session analytics</p>
      {enabled ? (
        <>
          <div className={s.badge}>✅ Telegram notifications are enabled</div>
          {storedToken && (
            <dl className={s.stored}>
              <dt>Bot Token</dt>
              <dd className={s.mono}>{storedToken}</dd>
              <dt>Chat ID</dt>
              <dd className={s.mono}>{chatId}</dd>
            </dl>
          )}
          <div className={s.buttons}>
            <button type="button" className={s.primary} disabled={busy} onClick={() => void sendTest()}>
              {running === "test" ? "Sending..." : "📨 Send Test"}
            </button>
            <button type="button" className={s.danger} disabled={busy} onClick={() => void disable()}>
              {running === "disable" ? "Disabling..." : "🔕 Disable"}
            </button>
          </div>
        </>
      ) : (
        <>
          <div className={s.instructions}>
            <strong>Setup Instructions:</strong>
            <ol>
              <li>
                Open Telegram and search for <code>@BotFather</code>
              </li>
              <li>
                Send <code>/newbot</code> and follow the instructions
              </li>
              <li>Copy your Bot Token</li>
              <li>
                Search for <code>@userinfobot</code> and get your Chat ID
              </li>
            </ol>
          </div>
          <label className={s.field}>
            <span>Bot Token</span>
            <input
              type="password"
              className={s.input}
              placeholder="123456789:ABCdefGHIjklMNOpqrsTUVwxyz"
              autoComplete="off"
              spellCheck={false}
              value={botToken}
              disabled={busy}
              onChange={(e) => setBotToken(e.target.value)}
            />
            {storedToken && (
              <small className={s.hint}>
                Stored token <span className={s.mono}>{storedToken}</span>: type the full token again to enable
              </small>
            )}
          </label>
          <label className={s.field}>
            <span>Chat ID</span>
            <input
              type="text"
              className={s.input}
              placeholder="123456789"
              autoComplete="off"
              value={chatId}
              disabled={busy}
              onChange={(e) => setChatId(e.target.value)}
            />
          </label>
          <button
            type="button"
            className={`${s.primary} ${s.wide}`}
            disabled={busy || !botToken || !chatId}
            onClick={() => void enable()}
          >
            {running === "setup" ? "Setting up..." : "✅ Enable Notifications"}
          </button>
        </>
      )}
    </section>
  );
}
