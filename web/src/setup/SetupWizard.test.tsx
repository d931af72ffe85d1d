import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { invoke } from "../ipc";
import { completeDatabasePath } from "./databasePath";
import { openWebLink } from "./openWebLink";
import { SetupWizard } from "./SetupWizard";
import { deferred } from "../testing/fakeBridge";

vi.mock("../ipc", () => ({ invoke: vi.fn() }));

// The fake bridge: each command answers through a handler the test sets.
type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
const invokeMock = vi.mocked(invoke);

const DEFAULT_PATH = "/home/trader/.local/share/Vexarin/vexarin.db";

function callsOf(command: string) {
  return invokeMock.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
}

beforeEach(() => {
  handlers = {
    get_default_database_path_for_setup: () => DEFAULT_PATH,
    get_config_directory_path: () => "/home/trader/.local/share/Vexarin",
    setup_application: () => "Application setup completed successfully",
    open_url: () => null,
  };
  invokeMock.mockReset();
  invokeMock.mockImplementation(async (command: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderWizard() {
  const onComplete = vi.fn();
  const user = userEvent.setup();
  render(<SetupWizard onComplete={onComplete} />);
  const pathField = screen.getByLabelText("Database Path:") as HTMLInputElement;
  await waitFor(() => expect(callsOf("get_default_database_path_for_setup")).not.toHaveLength(0));
  await act(async () => {});
  return { onComplete, user, pathField };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const heading = (name: string) => screen.queryByRole("heading", { name });

// Fills both steps and stops on the confirmation step.
async function walkToConfirmation(user: ReturnType<typeof userEvent.setup>, rpcUrl = "https://rpc.example/?api-key=k1") {
  await user.click(button("Next"));
  await user.type(screen.getByLabelText("Helius RPC URL:"), rpcUrl);
  await user.click(button("Next"));
  expect(heading("Review Configuration")).not.toBeNull();
}

describe("completeDatabasePath", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["/data", "/data/vexarin.db"],
    ["/data/", "/data/vexarin.db"],
    ["/data/my.db", "/data/my.db"],
    ["./data/vexarin.db", "./data/vexarin.db"],
    ["/data/vexarin.dbx", "/data/vexarin.dbx/vexarin.db"],
  ])("%j becomes %j", (text, path) => {
    expect(completeDatabasePath(text)).toBe(path);
  });
});

describe("SetupWizard default database path", () => {
  it.each([
    {
      name: "the agent's default",
      failing: [] as string[],
      path: DEFAULT_PATH,
      logged: [] as string[],
    },
    {
      name: "the configuration directory when the default fails",
      failing: ["get_default_database_path_for_setup"],
      path: "/home/trader/.local/share/Vexarin/vexarin.db",
      logged: ["Failed to get default database path:"],
    },
    {
      name: "nothing when both fail",
      failing: ["get_default_database_path_for_setup", "get_config_directory_path"],
      path: "",
      logged: ["Failed to get default database path:", "Failed to get config directory:"],
    },
  ])("fills $name", async ({ failing, path, logged }) => {
    for (const command of failing) {
      handlers[command] = () => {
        throw "no home directory";
      };
    }
    const { pathField } = await renderWizard();
    await waitFor(() => expect(pathField.value).toBe(path));
    expect(button("Next").disabled).toBe(path === "");
    expect(vi.mocked(console.error).mock.calls.map(([first]) => first)).toEqual(logged);
  });

  it("keeps what the user typed before the default arrived, and Default replaces it on request", async () => {
    const answer = deferred<string>();
    handlers.get_default_database_path_for_setup = () => answer.promise;
    const user = userEvent.setup();
    render(<SetupWizard onComplete={vi.fn()} />);
    const pathField = screen.getByLabelText("Database Path:") as HTMLInputElement;
    await user.type(pathField, "/srv/x.db");
    await act(async () => answer.resolve(DEFAULT_PATH));
    expect(pathField.value).toBe("/srv/x.db");

    handlers.get_default_database_path_for_setup = () => DEFAULT_PATH;
    await user.click(button("Default"));
    await waitFor(() => expect(pathField.value).toBe(DEFAULT_PATH));
  });
});

describe("SetupWizard steps", () => {
  it("completes a pasted directory into a database file everywhere the path is shown", async () => {
    const { user, pathField } = await renderWizard();
    await user.clear(pathField);
    await user.click(pathField);
    await user.paste("/data");
    expect(screen.getByText("Database will be created at: /data/vexarin.db")).toBeTruthy();
    await user.tab();
    expect(pathField.value).toBe("/data/vexarin.db");

    await walkToConfirmation(user);
    expect(screen.getByText("/data/vexarin.db")).toBeTruthy();
  });

  it("an emptied path is empty, not a bare file name, and blocks the first step", async () => {
    const { user, pathField } = await renderWizard();
    await user.clear(pathField);
    await user.tab();
    expect(pathField.value).toBe("");
    expect(screen.queryByText(/Database will be created at/)).toBeNull();
    expect(button("Next").disabled).toBe(true);
  });

  it("moves forward only with the step's field filled, back freely, keeping the fields", async () => {
    const { user } = await renderWizard();
    expect(screen.queryByRole("button", { name: "Previous" })).toBeNull();
    await user.click(button("Next"));
    expect(heading("Helius RPC Configuration")).not.toBeNull();

    // Only a URL the agent takes moves on; one it would refuse says why and
    // is never called configured.
    expect(button("Next").disabled).toBe(true);
    const field = screen.getByLabelText("Helius RPC URL:");
    for (const refused of ["not a url", "http://rpc.example/?api-key=k"]) {
      await user.clear(field);
      await user.type(field, refused);
      expect(screen.getByRole("alert").textContent).toBe(
        "Helius RPC URL must start with https:// (http:// only for a loopback host: localhost, 127.0.0.0/8 or [::1])",
      );
      expect(screen.queryByText("RPC URL configured successfully")).toBeNull();
      expect(button("Next").disabled).toBe(true);
    }
    // The loopback market's address is taken as the agent takes it.
    const loopback = "http://127.0.0.1:41234/?api-key=loopback-market";
    await user.clear(field);
    await user.type(field, loopback);
    expect(screen.getByText("RPC URL configured successfully")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(button("Next").disabled).toBe(false);

    await user.click(button("Previous"));
    expect((screen.getByLabelText("Database Path:") as HTMLInputElement).value).toBe(DEFAULT_PATH);
    await user.click(button("Next"));
    expect((screen.getByLabelText("Helius RPC URL:") as HTMLInputElement).value).toBe(loopback);
    await user.click(button("Next"));
    expect(heading("Review Configuration")).not.toBeNull();
    expect(screen.getByText("Configured ✓")).toBeTruthy();
    expect(screen.getByText(DEFAULT_PATH)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Next" })).toBeNull();
  });

  it("shows the progress of the steps", async () => {
    const { user } = await renderWizard();
    const progress = () => document.querySelector<HTMLElement>(".setup-progress")!;
    const marks = () =>
      Array.from(progress().querySelectorAll("li")).map((li) =>
        li.classList.contains("completed") ? "completed" : li.classList.contains("active") ? "active" : "-",
      );

    expect(progress().style.getPropertyValue("--progress-width")).toBe("0%");
    expect(marks()).toEqual(["active", "-", "-"]);
    await user.click(button("Next"));
    expect(progress().style.getPropertyValue("--progress-width")).toBe("50%");
    expect(marks()).toEqual(["completed", "active", "-"]);
    await user.type(screen.getByLabelText("Helius RPC URL:"), "https://x");
    await user.click(button("Next"));
    expect(progress().style.getPropertyValue("--progress-width")).toBe("100%");
    expect(marks()).toEqual(["completed", "completed", "active"]);
  });
});

describe("SetupWizard setup", () => {
  it("sends the record once, however often it is pressed, then completes once", async () => {
    const answer = deferred<string>();
    handlers.setup_application = () => answer.promise;
    const { user, onComplete } = await renderWizard();
    await walkToConfirmation(user, "https://mainnet.helius-rpc.com/?api-key=secret");

    await user.click(button("Complete Setup"));
    expect(button("Setting up...").disabled).toBe(true);
    expect(button("Previous").disabled).toBe(true);
    await user.click(button("Setting up..."));
    await act(async () => answer.resolve("Application setup completed successfully"));

    const sent = callsOf("setup_application");
    expect(sent).toHaveLength(1);
    const expected = {
      db_path: DEFAULT_PATH,
      private_key: null,
      helius_rpc_url: "https://mainnet.helius-rpc.com/?api-key=secret",
    };
    expect(sent[0]).toEqual({ config: expected });
    expect(Object.keys((sent[0] as { config: object }).config)).toEqual(["db_path", "private_key", "helius_rpc_url"]);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onComplete).toHaveBeenCalledWith(expected);
    // The key-bearing URL is never shown back nor written to the console.
    expect(screen.queryByText(/api-key=secret/)).toBeNull();
    expect(JSON.stringify(vi.mocked(console.error).mock.calls)).not.toContain("secret");
  });

  it.each([
    { name: "the native error text", failure: "Failed to initialize database: disk full", shown: "Setup failed: Failed to initialize database: disk full" },
    { name: "an Error's message", failure: new Error("Invalid database path"), shown: "Setup failed: Invalid database path" },
    { name: "a fixed text for an empty failure", failure: undefined, shown: "Setup failed: Unknown error occurred" },
    { name: "a fixed text for a failure without text", failure: {}, shown: "Setup failed: Unknown error occurred" },
  ])("shows $name and lets the user retry", async ({ failure, shown }) => {
    handlers.setup_application = () => Promise.reject(failure);
    const { user, onComplete } = await renderWizard();
    await walkToConfirmation(user);

    await user.click(button("Complete Setup"));
    expect((await screen.findByRole("alert")).textContent).toBe(shown);
    expect(vi.mocked(console.error).mock.calls.some(([first]) => first === "Setup error:")).toBe(true);
    expect(onComplete).not.toHaveBeenCalled();
    expect(heading("Review Configuration")).not.toBeNull();

    handlers.setup_application = () => "Application setup completed successfully";
    await user.click(button("Complete Setup"));
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Previous clears the error and the fields keep their values", async () => {
    handlers.setup_application = () => Promise.reject("Invalid database path");
    const { user } = await renderWizard();
    await walkToConfirmation(user, "https://rpc.example/?api-key=k2");
    await user.click(button("Complete Setup"));
    await screen.findByRole("alert");

    await user.click(button("Previous"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect((screen.getByLabelText("Helius RPC URL:") as HTMLInputElement).value).toBe("https://rpc.example/?api-key=k2");
  });
});

describe("RPC provider link", () => {
  it("opens the provider's site through the agent's opener", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const { user } = await renderWizard();
    await user.click(button("Next"));
    await user.click(button("helius.dev"));
    expect(callsOf("open_url")).toEqual([{ url: "https://www.helius.dev/" }]);
    expect(open).not.toHaveBeenCalled();
  });

  it("falls back to a new browsing context without opener or referrer when the opener fails", async () => {
    handlers.open_url = () => {
      throw "Failed to open URL: no handler";
    };
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openWebLink("https://www.helius.dev/");
    expect(open).toHaveBeenCalledWith("https://www.helius.dev/", "_blank", "noopener,noreferrer");
  });

  it.each(["javascript:alert(1)", "file:///etc/passwd", "data:text/html,<b>x</b>", "vexarin://open", "not a link"])(
    "refuses %s",
    async (url) => {
      const open = vi.spyOn(window, "open").mockImplementation(() => null);
      await openWebLink(url);
      expect(invokeMock).not.toHaveBeenCalled();
      expect(open).not.toHaveBeenCalled();
    },
  );
});
