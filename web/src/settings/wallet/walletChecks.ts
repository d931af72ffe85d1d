// The wallet panel's input checks: each answers the first problem's message,
// or null when the input may go to the agent. None calls a command.

import { rpcUrlProblem } from "../rpcUrl";

// The agent counts a password's characters as Unicode code points, not as
// the UTF-16 units of a JavaScript string: a password of seven emoji is
// seven characters there, and must be refused here too.
export const MIN_PASSWORD_CHARS = 8;
export function characterCount(text: string): number {
  return [...text].length;
}

const blank = (text: string) => text.trim() === "";

export type SetupInput = {
  privateKey: string;
  password: string;
  confirmPassword: string;
  /** The stored key's password; checked only when a key is stored. */
  currentPassword: string;
  heliusRpc: string;
  quicknodeRpc: string;
};

export function setupProblem(input: SetupInput, replacesStoredKey: boolean): string | null {
  if (blank(input.privateKey)) return "Please enter a private key";
  if (replacesStoredKey && blank(input.currentPassword)) return "Please enter your current password";
  if (characterCount(input.password) < MIN_PASSWORD_CHARS) return "Password must be at least 8 characters";
  if (input.password !== input.confirmPassword) return "Passwords do not match";
  if (!hasRpcEndpoint(input.heliusRpc, input.quicknodeRpc)) {
    return "Please enter at least one RPC endpoint (Helius or QuickNode)";
  }
  // The set-up stores the key before the endpoints: a URL the agent would
  // refuse must stop it before anything is stored.
  return endpointProblem(input.heliusRpc, input.quicknodeRpc);
}

export function unlockProblem(password: string): string | null {
  return blank(password) ? "Please enter your password" : null;
}

export function migrationProblem(password: string, confirmPassword: string): string | null {
  if (characterCount(password) < MIN_PASSWORD_CHARS) return "Password must be at least 8 characters";
  if (password !== confirmPassword) return "Passwords do not match";
  return null;
}

export function passwordChangeProblem(current: string, next: string, confirmNext: string): string | null {
  if (blank(current)) return "Please enter your current password";
  if (characterCount(next) < MIN_PASSWORD_CHARS) return "New password must be at least 8 characters";
  if (next !== confirmNext) return "New passwords do not match";
  return null;
}

export function rpcProblem(heliusRpc: string, quicknodeRpc: string): string | null {
  if (!hasRpcEndpoint(heliusRpc, quicknodeRpc)) return "At least one RPC endpoint (Helius or QuickNode) is required";
  return endpointProblem(heliusRpc, quicknodeRpc);
}

// The first given endpoint the agent's RPC URL rule refuses.
function endpointProblem(heliusRpc: string, quicknodeRpc: string): string | null {
  return (
    (blank(heliusRpc) ? null : rpcUrlProblem("Helius", heliusRpc)) ??
    (blank(quicknodeRpc) ? null : rpcUrlProblem("QuickNode", quicknodeRpc))
  );
}

export function hasRpcEndpoint(heliusRpc: string, quicknodeRpc: string): boolean {
  return !blank(heliusRpc) || !blank(quicknodeRpc);
}
