// The agent as the trading settings dialog's tests script it on the fake
// bridge: a stored global configuration, a wallet (stored or not, locked or
// not) and the terms records, behind the commands the dialog sends.
import { bridge } from "../../../testing/fakeBridge";
import { DEFAULT_WORKING_COPY, type GlobalTradingConfig } from "../workingCopy";

type Args = Record<string, unknown>;

export const PUBLIC_KEY = "7xKXtg2CW87d97TXJSDpbD5jBkheTqA83TZRuJosgAsU";
export const PASSWORD = "correct horse";

export type AgentState = {
  config: GlobalTradingConfig;
  hasWallet: boolean;
  unlocked: boolean;
  publicKey: string | null;
  tos: Map<string, string>;
  /** update_global_trading_config refuses with this text while set. */
  refuseSave: string | null;
  refuseTosStore: string | null;
};

export const LOADED_CONFIG: GlobalTradingConfig = {
  ...DEFAULT_WORKING_COPY,
  buy_amount_sol: 0.25,
  max_trades_per_token: 2,
  max_concurrent_trades: 5,
  stop_loss_pct: 20,
  take_profit: { mode: "sell_all", sell_all_at_pct: 80, steps: [] },
  execution_mode: "jito",
  max_age_minutes: 500,
  max_total_sol_at_risk: 5,
  score_exit_threshold: 25,
  score_exit_enabled: true,
  priority_fee_sol: 0.00005,
  network_fee_sol: 0.000005,
  slippage_percentage: 7,
  max_spread_percentage: 12,
  buy_once_only: false,
  trading_enabled: true,
  trading_mode: "simulation",
};

export function scriptAgent(overrides: Partial<AgentState> = {}): AgentState {
  const agent: AgentState = {
    config: structuredClone(LOADED_CONFIG),
    hasWallet: true,
    unlocked: true,
    publicKey: PUBLIC_KEY,
    tos: new Map(),
    refuseSave: null,
    refuseTosStore: null,
    ...overrides,
  };
  bridge
    .answer("get_trading_configuration", () => ({
      global_config: structuredClone(agent.config),
      active_strategy: "momentum",
      strategy_configs: {},
    }))
    .answer("list_available_strategies", ["momentum", "scalping"])
    .answer("get_complete_state", () => ({ mode: agent.config.trading_mode, balanceSol: 1 }))
    .answer("count_open_trades", 0)
    .answer("get_current_vexarin_fee", { fee_percentage: 0.75, fee_bps: 75, user_tokens: 1234567.8, holding_percentage: 0.12345 })
    .answer("check_wallet_unlock_status", () => ({
      is_unlocked: agent.unlocked,
      needs_unlock: agent.hasWallet && !agent.unlocked,
      public_key: agent.unlocked ? agent.publicKey : null,
    }))
    .answer("get_encryption_status", () => ({
      has_encrypted_key: agent.hasWallet,
      public_key: agent.hasWallet ? agent.publicKey : null,
    }))
    .answer("unlock_wallet_for_trading", ({ password }: Args) => {
      if (password !== PASSWORD) return Promise.reject("Failed to decrypt wallet: wrong password");
      agent.unlocked = true;
      return { success: true, public_key: agent.publicKey };
    })
    .answer("get_config", ({ key }: Args) => agent.tos.get(String(key)) ?? null)
    .answer("update_config", ({ key, value }: Args) => {
      if (agent.refuseTosStore) return Promise.reject(agent.refuseTosStore);
      agent.tos.set(String(key), String(value));
      return null;
    })
    .answer("update_global_trading_config", ({ config }: Args) => {
      if (agent.refuseSave) return Promise.reject(agent.refuseSave);
      agent.config = structuredClone(config as GlobalTradingConfig);
      return null;
    });
  return agent;
}

/** The configurations the dialog sent, in order. */
export function savedConfigs(): GlobalTradingConfig[] {
  return bridge.callsOf("update_global_trading_config").map((args) => args.config as GlobalTradingConfig);
}
