import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridge, deferred } from "../../testing/fakeBridge";
import { LOAD_TIMEOUT_MS, MacdConfig, MESSAGE_LIFETIME_MS, SAVE_TIMEOUT_MS } from "./MacdConfig";

vi.mock("../../ipc", async () => (await import("../../testing/fakeBridge")).ipcModule);

const SAVED = "MACD config updated - tokens will recalculate on next update";

const field = (label: RegExp) => screen.getByLabelText(label) as HTMLInputElement;
const fast = () => field(/^Fast Period \(EMA\)/);
const slow = () => field(/^Slow Period \(EMA\)/);
const signal = () => field(/^Signal Period/);
const preview = () => screen.getByTestId("macd-preview").textContent;
const message = () => screen.queryByTestId("macd-message")?.textContent ?? null;
const saveButton = () => screen.getByRole("button", { name: /^(Save|Saving\.\.\.)$/ }) as HTMLButtonElement;
const resetButton = () => screen.getByRole("button", { name: "Reset" }) as HTMLButtonElement;

const flush = () => act(async () => {});

async function shown(props: Parameters<typeof MacdConfig>[0] = {}) {
  const view = render(<MacdConfig {...props} />);
  await flush();
  return view;
}

function type(input: HTMLInputElement, value: string) {
  fireEvent.change(input, { target: { value } });
}

beforeEach(() => {
  bridge.reset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  bridge.answer("get_macd_config", { fast_period: 8, slow_period: 21, signal_period: 5, min_transaction_count: 30 });
  bridge.answer("update_macd_config", SAVED);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("MacdConfig loading", () => {
  it("shows the stored periods in the inputs and the preview", async () => {
    await shown();
    expect([fast().value, slow().value, signal().value]).toEqual(["8", "21", "5"]);
    expect(preview()).toBe("MACD(8, 21, 5)");
    expect(bridge.callsOf("get_macd_config")).toEqual([{}]);
    expect([fast().min, fast().max, slow().min, slow().max, signal().min, signal().max]).toEqual(["1", "50", "2", "200", "1", "100"]);
  });

  it("keeps the defaults and says so when no answer comes within 15 s, and ignores the late answer", async () => {
    vi.useFakeTimers();
    const pending = deferred();
    bridge.answer("get_macd_config", () => pending.promise);
    await shown();
    expect(fast().disabled).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(LOAD_TIMEOUT_MS - 1));
    expect(message()).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(message()).toBe("Load operation timed out. Using default values.");
    expect(preview()).toBe("MACD(12, 26, 9)");
    expect(fast().disabled).toBe(false);
    await act(async () => pending.resolve({ fast_period: 3, slow_period: 4, signal_period: 2 }));
    expect(preview()).toBe("MACD(12, 26, 9)");
  });

  it("keeps the defaults and says the load failed when the agent refuses", async () => {
    bridge.fail("get_macd_config", "App not initialized");
    await shown();
    expect(message()).toBe("Error loading configuration");
    expect(preview()).toBe("MACD(12, 26, 9)");
  });
});

describe("MacdConfig editing and saving", () => {
  it("takes integers and ignores a change that is not a number or is negative", async () => {
    await shown();
    type(fast(), "10.8");
    expect(fast().value).toBe("10");
    for (const text of ["", "-3", "abc"]) {
      type(fast(), text);
      expect(preview()).toBe("MACD(10, 21, 5)");
    }
  });

  it.each([
    ["26", "12", "9", "Fast period must be less than slow period"],
    ["12", "12", "9", "Fast period must be less than slow period"],
    ["12", "26", "0", "Signal period must be greater than 0"],
  ])("refuses fast %s, slow %s, signal %s with %j and sends nothing", async (f, sl, sg, text) => {
    await shown();
    type(fast(), f);
    type(slow(), sl);
    type(signal(), sg);
    fireEvent.click(saveButton());
    await flush();
    expect(message()).toBe(text);
    expect(bridge.callsOf("update_macd_config")).toHaveLength(0);
  });

  it("saves, shows the agent's answer, tells its owner and the charts", async () => {
    const heard = vi.fn();
    const changes: unknown[] = [];
    const onWindow = (event: Event) => changes.push((event as CustomEvent).detail);
    window.addEventListener("macd-config-changed", onWindow);
    try {
      await shown({ onConfigChange: heard });
      type(fast(), "10");
      fireEvent.click(saveButton());
      await flush();
      expect(bridge.callsOf("update_macd_config")).toEqual([{ fastPeriod: 10, slowPeriod: 21, signalPeriod: 5 }]);
      expect(message()).toBe(SAVED);
      const periods = { fast_period: 10, slow_period: 21, signal_period: 5 };
      expect(heard).toHaveBeenCalledWith(periods);
      expect(changes).toEqual([periods]);
    } finally {
      window.removeEventListener("macd-config-changed", onWindow);
    }
  });

  it("brings each period inside its input's limits before sending", async () => {
    await shown();
    type(fast(), "60");
    type(slow(), "250");
    type(signal(), "150");
    fireEvent.click(saveButton());
    await flush();
    expect(bridge.callsOf("update_macd_config")).toEqual([{ fastPeriod: 50, slowPeriod: 200, signalPeriod: 100 }]);
    expect(preview()).toBe("MACD(50, 200, 100)");
  });

  it("disables the inputs and buttons while saving; after 30 s without an answer says so and tells nobody", async () => {
    vi.useFakeTimers();
    const heard = vi.fn();
    const pending = deferred();
    bridge.answer("update_macd_config", () => pending.promise);
    await shown({ onConfigChange: heard });
    fireEvent.click(saveButton());
    await flush();
    expect(saveButton().textContent).toBe("Saving...");
    expect([fast().disabled, saveButton().disabled, resetButton().disabled]).toEqual([true, true, true]);
    await act(async () => vi.advanceTimersByTimeAsync(SAVE_TIMEOUT_MS - 1));
    expect(message()).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(message()).toBe("Save operation timed out. Please try again.");
    expect(saveButton().textContent).toBe("Save");
    await act(async () => pending.resolve(SAVED));
    expect(message()).toBe("Save operation timed out. Please try again.");
    expect(heard).not.toHaveBeenCalled();
  });

  it("shows the agent's refusal as it stands", async () => {
    bridge.fail("update_macd_config", "Database pool not available");
    const heard = vi.fn();
    await shown({ onConfigChange: heard });
    fireEvent.click(saveButton());
    await flush();
    expect(message()).toBe("Database pool not available");
    expect(heard).not.toHaveBeenCalled();
  });

  it("Reset sets 12, 26, 9 without saving; a message clears 3 s after it was set", async () => {
    vi.useFakeTimers();
    await shown();
    fireEvent.click(resetButton());
    expect(preview()).toBe("MACD(12, 26, 9)");
    expect(message()).toBe("Configuration reset to default values");
    expect(bridge.callsOf("update_macd_config")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(MESSAGE_LIFETIME_MS - 1));
    expect(message()).toBe("Configuration reset to default values");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(message()).toBeNull();
  });
});
