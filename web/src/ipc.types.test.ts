// @vitest-environment node
// The bridge's types follow the agent's command table (generated/native.ts):
// a command or key the table does not have, a missing required key or a value
// of the wrong kind does not compile. Every line marked @ts-expect-error must
// stay an error (the type check of the build reports one that is not); the
// calls themselves are never made.
import { describe, expect, it } from "vitest";
import { invoke, invokeMissing } from "./ipc";

export function callsThatDoNotCompile(): void {
  // @ts-expect-error: the table has no such command
  void invoke("no_such_command");
  // @ts-expect-error: open_url takes no key `link`
  void invoke("open_url", { url: "https://example.com", link: "x" });
  // @ts-expect-error: open_url needs its `url`
  void invoke("open_url");
  // @ts-expect-error: open_url needs its `url`
  void invoke("open_url", {});
  // @ts-expect-error: check_setup_needed takes no key at all
  void invoke("check_setup_needed", { force: true });
  // @ts-expect-error: unified_cleanup takes no key `minscore`, though every key it takes is optional
  void invoke("unified_cleanup", { minscore: 25 });
  // @ts-expect-error: `active` is a boolean
  void invoke("set_dashboard_active_state", { active: "yes" });
  // @ts-expect-error: a command known to be missing goes through invokeMissing
  void invoke("change_database_path", {});
  // @ts-expect-error: a command of the table goes through invoke
  void invokeMissing("open_url", { url: "https://example.com" });
}

export function callsThatCompile(): void {
  void invoke("check_setup_needed");
  void invoke<boolean>("check_setup_needed", {});
  void invoke("open_url", { url: "https://example.com" });
  // Every key of unified_cleanup may be left out.
  void invoke("unified_cleanup");
  void invoke("unified_cleanup", { minScore: 25 });
  void invokeMissing("change_database_path", {});
}

describe("the bridge's command types", () => {
  it("are checked by the type check, not at run time", () => {
    expect(typeof callsThatDoNotCompile).toBe("function");
    expect(typeof callsThatCompile).toBe("function");
  });
});
