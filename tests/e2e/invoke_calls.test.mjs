// The extraction behind the command-table check: every way a call can be
// written is found with its keys, and every way of hiding one is reported.
import { test } from "node:test";
import assert from "node:assert/strict";
import { extractInvokeCalls } from "./invoke_calls.mjs";

const found = [
  ["no arguments", `await invoke("strategy_status");`, [["strategy_status", []]]],
  ["single quotes, generic result", `const x = await invoke<Config>('get_config', { key: k });`, [["get_config", ["key"]]]],
  [
    "spread over lines, trailing comma, shorthand and quoted keys",
    `invoke(\n  "close_trade",\n  {\n    mint,\n    "sellPrice": p,\n    timestamp: Date.now(),\n  },\n);`,
    [["close_trade", ["mint", "sellPrice", "timestamp"]]],
  ],
  ["through a module object", `ipc.invoke("open_url", { url });`, [["open_url", ["url"]]]],
  [
    "in JSX, beside an apostrophe in text",
    `const A = () => <button onClick={() => invoke("open_url", { url: "https://x" })}>Don't {"invoke('fake')"}</button>;`,
    [["open_url", ["url"]]],
  ],
  ["plugin command", `invoke("plugin:opener|open_url", { url: link });`, [["plugin:opener|open_url", ["url"]]]],
  ["nested record keeps only top-level keys", `invoke("setup_application", { config: { db_path: p } });`, [["setup_application", ["config"]]]],
  ["comments and strings are not calls", `// invoke("a")\n/* invoke("b") */\nconst s = 'invoke("c")'; const t = \`invoke("d")\`;`, []],
  [
    "a store handed the bridge under its own name, called through it",
    `interface B { invoke: <T>(c: string) => Promise<T> }\nconst s = new Store({ bridge: { invoke, listen } });\nconst t = { invoke: invoke };\nclass Store { constructor(private bridge: B) {} run() { return this.bridge.invoke("refresh_radar_cache"); } }`,
    [["refresh_radar_cache", []]],
  ],
  ["the bridge's own definition is not a call", `export async function invoke<T>(command: string, args = {}) { return 1 as T; }`, []],
  [
    "a command the agent does not have yet, and the bridge's type taken from the function",
    `type B = { invoke: typeof invoke; invokeMissing: typeof invokeMissing };\nawait bridge.invokeMissing("open_manual_trade", { trade });`,
    [["open_manual_trade", ["trade"]]],
  ],
];

test("each call says which bridge function sends it", () => {
  const { calls } = extractInvokeCalls(`invoke("a", { x }); bridge.invokeMissing("b"); invokeMissing("c", { y: 1 });`, "case.ts");
  assert.deepEqual(
    calls.map((c) => [c.command, c.via]),
    [
      ["a", "invoke"],
      ["b", "invokeMissing"],
      ["c", "invokeMissing"],
    ],
  );
});

test("calls are found with their keys, however they are written", () => {
  for (const [name, code, expected] of found) {
    const { calls, problems } = extractInvokeCalls(code, "case.tsx");
    assert.deepEqual(problems, [], name);
    assert.deepEqual(
      calls.map((c) => [c.command, c.keys]),
      expected,
      name,
    );
  }
});

const hidden = [
  ["template literal name", "invoke(`get_${what}`, {});", /plain string literal/],
  ["template literal without substitution", "invoke(`get_config`);", /plain string literal/],
  ["computed name", `invoke(names[0]);`, /plain string literal/],
  ["name from a variable", `const n = "x"; invoke(n, {});`, /plain string literal/],
  ["arguments from a variable", `invoke("get_config", args);`, /object literal/],
  ["spread arguments", `invoke("get_config", { ...args });`, /plain keys/],
  ["computed key", `invoke("get_config", { [k]: 1 });`, /plain keys/],
  ["passed around as a value", `const call = invoke; call("x");`, /other than in a call/],
  ["handed to a helper", `run(invoke, "x");`, /other than in a call/],
  ["handed on under another name", `const bridge = { call: invoke };`, /other than in a call/],
  ["the escape handed on under another name", `const bridge = { invoke: invokeMissing };`, /invokeMissing is used other than in a call/],
  ["the escape with a computed name", `invokeMissing(names[0]);`, /plain string literal/],
];

test("every way of hiding a command from the check is reported", () => {
  for (const [name, code, pattern] of hidden) {
    const { problems } = extractInvokeCalls(code, "case.ts");
    assert.ok(problems.length > 0, `${name}: not reported`);
    assert.match(problems.join("\n"), pattern, name);
    assert.match(problems[0], /^case\.ts:\d+:\d+: /, `${name}: names the place`);
  }
});
