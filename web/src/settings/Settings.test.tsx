import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../testing/fakeBridge";
import { databasePathFor } from "./databasePath";
import { Settings } from "./Settings";
import { PageMessageProvider } from "./useTimedMessage";

vi.mock("../ipc", async () => (await import("../testing/fakeBridge")).ipcModule);
// The wallet panel has its own tests; here it only holds its place.
vi.mock("./walletPanel", () => ({ SecurePrivateKeyManagement: () => <div data-testid="wallet-panel" /> }));

const CONFIG = {
  db_path: "/home/u/.local/share/Vexarin/vexarin.db",
  has_encrypted_key: true,
  has_legacy_key: false,
  helius_rpc: "https://mainnet.helius-rpc.com/?api-key=abc",
  quicknode_rpc: "",
};
const DIR = "/home/u/.local/share/Vexarin";

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.answer("get_current_config", CONFIG);
  bridge.answer("get_config_directory_path", DIR);
  bridge.answer("get_database_stats_detailed", { tokens: 12345, transactions: 6789012, metadata: 12345, db_size: "42.5 MB" });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function showPage() {
  render(<Settings />);
  await screen.findByRole("heading", { level: 2, name: "Settings" });
}

const database = () => within(screen.getByTestId("settings-database"));
const figures = () => [...document.querySelectorAll('[data-testid="settings-database"] [class*="figureValue"]')].map((e) => e.textContent);
const message = () => screen.queryByTestId("settings-message")?.textContent ?? null;
const dialog = () => screen.queryByRole("dialog");
const actionButton = (label: string) => database().getByText(label).closest("button") as HTMLButtonElement;

describe("Settings loading", () => {
  it("shows the four sections in order with the loaded configuration and figures", async () => {
    await showPage();
    expect(screen.getByText("Manage your Vexarin configuration and database")).toBeTruthy();
    const titles = [...document.querySelectorAll("h3")].map((h) => h.textContent);
    expect(titles).toEqual([
      "Balance & Private Key Management",
      "Database Management",
      "📱 Telegram Notifications",
      "AI Services Configuration",
    ]);
    expect(screen.getByTestId("wallet-panel")).toBeTruthy();
    expect(database().getByText(CONFIG.db_path).getAttribute("title")).toBe(CONFIG.db_path);
    expect(database().getByText(DIR)).toBeTruthy();
    expect((database().getByPlaceholderText(/YOUR_API_KEY/) as HTMLInputElement).value).toBe(CONFIG.helius_rpc);
    expect(figures()).toEqual([(12345).toLocaleString(), (6789012).toLocaleString(), "42.5 MB"]);
    expect(message()).toBeNull();
    expect(database().getAllByRole("button").map((b) => b.textContent)).toEqual([
      "Browse",
      "Save",
      "Open Folder",
      "Clean Old DataRemove inactive/low-score tokens",
      "Clear All TradesDelete all trades (open & closed)",
      "Clear All DataDelete all database content",
      "RefreshReload configuration & stats",
      "Open Config FolderView logs & configuration files",
    ]);
  });

  it("reads dbPath when db_path is missing", async () => {
    bridge.answer("get_current_config", { dbPath: "/data/other.db" });
    await showPage();
    expect(database().getByText("/data/other.db")).toBeTruthy();
    expect((database().getByPlaceholderText(/YOUR_API_KEY/) as HTMLInputElement).value).toBe("");
  });

  it.each([
    [
      "the configuration",
      () => bridge.fail("get_current_config", "settings unreadable"),
      { path: "./vexarin-data/vexarin.db", dir: "Unable to determine", size: "42.5 MB" },
      "Could not load configuration from backend. Using defaults.",
    ],
    [
      "the directory only",
      () => bridge.fail("get_config_directory_path", "Failed to get config directory: no HOME"),
      { path: CONFIG.db_path, dir: "Unable to determine", size: "42.5 MB" },
      null,
    ],
    [
      "the figures",
      () => bridge.fail("get_database_stats_detailed", "App not initialized"),
      { path: CONFIG.db_path, dir: DIR, size: "Unknown" },
      "Could not load database statistics from backend.",
    ],
  ])("falls back when %s cannot be loaded", async (_case, breakIt, shown, text) => {
    breakIt();
    await showPage();
    expect(database().getByText(shown.path)).toBeTruthy();
    expect(database().getByText(shown.dir)).toBeTruthy();
    expect(figures()[2]).toBe(shown.size);
    expect(message()).toBe(text);
  });

  it("clears a page message 5000 ms after it was shown", async () => {
    bridge.fail("get_database_stats_detailed", "App not initialized");
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await showPage();
    expect(message()).toBe("Could not load database statistics from backend.");
    await act(async () => vi.advanceTimersByTime(5000));
    expect(message()).toBeNull();
  });

  it("Refresh loads the configuration and the figures again", async () => {
    await showPage();
    bridge.answer("get_database_stats_detailed", { tokens: 1, transactions: 2, db_size: "1.0 MB" });
    fireEvent.click(actionButton("Refresh"));
    await waitFor(() => expect(figures()).toEqual(["1", "2", "1.0 MB"]));
    expect(bridge.callsOf("get_current_config")).toHaveLength(2);
    expect(message()).toBeNull();
  });
});

describe("maintenance through the confirmation dialog", () => {
  const ACTIONS = [
    {
      button: "Clean Old Data",
      confirm: "Clean Data",
      kind: "warning",
      line: "This will help optimize database performance by removing inactive tokens.",
      command: "clean_old_data",
      args: { maxRetentionHours: 168, maxTokens: 1000, minTransactions: 5, minAgeHours: 24 },
      answer: { removed_tokens: 17, removed_transactions: 2048 },
      success: "Cleaned old data: 17 tokens, 2048 transactions",
      failure: "Failed to clean old data: App not initialized",
    },
    {
      button: "Clear All Trades",
      confirm: "Delete All Trades",
      kind: "warning",
      line: "All profit/loss records",
      command: "clear_trades",
      args: {},
      answer: null,
      success: "All trades cleared successfully (open & closed)",
      failure: "Failed to clear trades: App not initialized",
    },
    {
      button: "Clear All Data",
      confirm: "Delete Everything",
      kind: "danger",
      line: "⚠️ DESTRUCTIVE ACTION WARNING ⚠️",
      command: "clear_all_database_data",
      args: {},
      answer: "All database data cleared successfully",
      success: "All database data cleared successfully",
      failure: "Failed to clear database data: App not initialized",
    },
  ];

  it.each(ACTIONS)("$button: confirmed, it runs, reports and shows the new figures", async (a) => {
    await showPage();
    const run = deferred();
    bridge.answer(a.command, () => run.promise);
    fireEvent.click(actionButton(a.button));
    const asked = within(dialog()!);
    expect(asked.getByRole("heading", { name: a.button })).toBeTruthy();
    expect(asked.getByText(a.line)).toBeTruthy();
    const confirm = asked.getByRole("button", { name: a.confirm });
    expect(confirm.dataset.kind).toBe(a.kind);
    fireEvent.click(confirm);
    // While it runs: the overlay, and the dialog's buttons waiting.
    expect(await screen.findByTestId("settings-busy")).toBeTruthy();
    expect((asked.getByRole("button", { name: "Processing..." }) as HTMLButtonElement).disabled).toBe(true);
    expect((asked.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    expect(actionButton("Refresh").disabled).toBe(true);
    expect(bridge.callsOf(a.command)).toEqual([a.args]);
    bridge.answer("get_database_stats_detailed", { tokens: 3, transactions: 40, db_size: "0.1 MB" });
    await act(async () => run.resolve(a.answer));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(message()).toBe(a.success);
    expect(figures()).toEqual(["3", "40", "0.1 MB"]);
    expect(screen.queryByTestId("settings-busy")).toBeNull();
  });

  it("an action's message is still shown when the page comes back from the initialisation screen", async () => {
    // Clearing all data resets the token cache: the frame may take the page
    // down while the command runs and draw it anew after its answer.
    const page = (shown: boolean) => <PageMessageProvider>{shown && <Settings />}</PageMessageProvider>;
    const view = render(page(true));
    await screen.findByRole("heading", { level: 2, name: "Settings" });
    const run = deferred();
    bridge.answer("clear_all_database_data", () => run.promise);
    fireEvent.click(actionButton("Clear All Data"));
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Delete Everything" }));
    view.rerender(page(false));
    await act(async () => run.resolve("All database data cleared successfully"));
    view.rerender(page(true));
    await screen.findByRole("heading", { level: 2, name: "Settings" });
    expect(message()).toBe("All database data cleared successfully");
  });

  it.each(ACTIONS)("$button: a failure keeps the figures and closes the dialog", async (a) => {
    await showPage();
    bridge.fail(a.command, "App not initialized");
    fireEvent.click(actionButton(a.button));
    fireEvent.click(within(dialog()!).getByRole("button", { name: a.confirm }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(message()).toBe(a.failure);
    expect(figures()[2]).toBe("42.5 MB");
    expect(bridge.callsOf("get_database_stats_detailed")).toHaveLength(1);
  });

  it.each([
    ["Cancel", () => fireEvent.click(within(dialog()!).getByRole("button", { name: "Cancel" }))],
    ["the close button", () => fireEvent.click(within(dialog()!).getByRole("button", { name: "Close" }))],
    ["the backdrop", () => fireEvent.click(screen.getByTestId("confirmation-backdrop"))],
    ["Escape", () => fireEvent.keyDown(dialog()!, { key: "Escape" })],
  ])("%s closes the dialog without running anything", async (_how, close) => {
    await showPage();
    fireEvent.click(actionButton("Clear All Data"));
    close();
    expect(dialog()).toBeNull();
    expect(bridge.callsOf("clear_all_database_data")).toEqual([]);
    expect(message()).toBeNull();
  });

  it("a click inside the dialog does not close it", async () => {
    await showPage();
    fireEvent.click(actionButton("Clear All Data"));
    fireEvent.click(within(dialog()!).getByText("All analysis data"));
    expect(dialog()).toBeTruthy();
  });

  it("the backdrop closes the dialog of a running action, which goes on to its end", async () => {
    await showPage();
    const run = deferred();
    bridge.answer("clear_trades", () => run.promise);
    fireEvent.click(actionButton("Clear All Trades"));
    fireEvent.click(within(dialog()!).getByRole("button", { name: "Delete All Trades" }));
    await screen.findByTestId("settings-busy");
    fireEvent.click(screen.getByTestId("confirmation-backdrop"));
    expect(dialog()).toBeNull();
    await act(async () => run.resolve(null));
    await waitFor(() => expect(message()).toBe("All trades cleared successfully (open & closed)"));
    expect(bridge.callsOf("get_database_stats_detailed")).toHaveLength(2);
  });
});

describe("database path", () => {
  it.each([
    ["trades.sqlite", "./data/trades.sqlite"],
    ["/home/u/elsewhere/trades.sqlite", "./data/trades.sqlite"],
    ["C:\\data\\old.db", "./data/old.db"],
  ])("a file %j is proposed as %j", (name, path) => {
    expect(databasePathFor(name)).toBe(path);
  });

  it("asks before a change, and shows the agent's refusal without changing the shown path", async () => {
    await showPage();
    const picker = screen.getByTestId("database-file-picker") as HTMLInputElement;
    expect(picker.accept).toBe(".db,.sqlite,.sqlite3");
    fireEvent.change(picker, { target: { files: [new File(["x"], "trades.sqlite")] } });
    const asked = within(dialog()!);
    expect(asked.getByRole("heading", { name: "Change Database Path" })).toBeTruthy();
    expect(asked.getByText("./data/trades.sqlite").tagName).toBe("STRONG");
    fireEvent.click(asked.getByRole("button", { name: "Change Path" }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(bridge.callsOf("change_database_path")).toEqual([{ newPath: "./data/trades.sqlite" }]);
    expect(message()).toBe("Failed to change database path: Command change_database_path not found");
    expect(database().getByText(CONFIG.db_path)).toBeTruthy();
  });

  it("choosing no file asks nothing", async () => {
    await showPage();
    fireEvent.change(screen.getByTestId("database-file-picker"), { target: { files: [] } });
    expect(dialog()).toBeNull();
  });
});

describe("Helius RPC URL and the config folder", () => {
  const heliusField = () => database().getByPlaceholderText("https://mainnet.helius-rpc.com/?api-key=YOUR_API_KEY") as HTMLInputElement;
  const heliusSave = () => database().getByRole("button", { name: "Save" }) as HTMLButtonElement;

  it("saves the typed address and keeps its message", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await showPage();
    bridge.answer("save_helius_rpc_url", null);
    fireEvent.change(heliusField(), { target: { value: "https://rpc.example/?api-key=new" } });
    fireEvent.click(heliusSave());
    await waitFor(() => expect(message()).toBe("Helius RPC URL saved successfully"));
    expect(bridge.callsOf("save_helius_rpc_url")).toEqual([{ rpcUrl: "https://rpc.example/?api-key=new" }]);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(message()).toBe("Helius RPC URL saved successfully");
    expect(heliusField().value).toBe("https://rpc.example/?api-key=new");
  });

  it("reports a refused address; Save is disabled while the field is empty", async () => {
    await showPage();
    bridge.fail("save_helius_rpc_url", "Failed to save Helius RPC URL: value holds a line break");
    fireEvent.click(heliusSave());
    await waitFor(() =>
      expect(message()).toBe("Failed to save RPC URL: Failed to save Helius RPC URL: value holds a line break"),
    );
    fireEvent.change(heliusField(), { target: { value: "" } });
    expect(heliusSave().disabled).toBe(true);
  });

  it.each([
    ["Open Folder", true, "Config directory opened in file manager"],
    ["Open Config Folder", false, "Failed to open config directory: Failed to open directory: no xdg-open"],
  ])("%s reports the opener's outcome", async (label, opens, text) => {
    await showPage();
    if (opens) bridge.answer("open_config_directory", null);
    else bridge.fail("open_config_directory", "Failed to open directory: no xdg-open");
    fireEvent.click(label === "Open Folder" ? database().getByRole("button", { name: label }) : actionButton(label));
    await waitFor(() => expect(message()).toBe(text));
    expect(bridge.callsOf("open_config_directory")).toEqual([{}]);
  });
});
