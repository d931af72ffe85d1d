// The command-table check: every command the front end sends through the
// bridge must exist in the agent's command table (`vexarin --list-commands`)
// and take every key the page sends it. The only exceptions are the entries
// of web/src/knownMissingCommands.ts, each with its reason, which the page
// sends through invokeMissing (and only those). The page's types say the same
// (web/src/generated/native.ts, checked by web_types_check); this check reads
// the running binary's own table.
//
//   node tests/e2e/command_table.mjs <path to the vexarin binary> [<web/src>]
//
// Test code is not the page: *.test.* files and the helpers that import the
// test runner or the testing library are skipped.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { extractInvokeCalls } from "./invoke_calls.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const sourceDir = resolve(process.argv[3] ?? join(root, "web", "src"));
const allowListFile = join(sourceDir, "knownMissingCommands.ts");
const binary = resolve(process.argv[2] ?? join(root, "build/src/vexarin"));
const ts = createRequire(join(root, "web", "package.json"))("typescript");

function sourceFiles(dir) {
  const files = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "node_modules") files.push(...sourceFiles(path));
    } else if (/\.(ts|tsx)$/.test(entry.name) && !/\.(test|spec)\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts")) {
      if (path !== allowListFile) files.push(path);
    }
  }
  return files.sort();
}

// The allow-list's entries: objects with a `command` and a non-empty `reason`.
function readAllowList(problems) {
  const text = readFileSync(allowListFile, "utf8");
  const source = ts.createSourceFile(allowListFile, text, ts.ScriptTarget.Latest, true);
  const entries = new Map();
  const stringOf = (node) => {
    if (!node) return null;
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
    if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.PlusToken) {
      const left = stringOf(node.left);
      const right = stringOf(node.right);
      return left === null || right === null ? null : left + right;
    }
    return null;
  };
  const visit = (node) => {
    if (ts.isObjectLiteralExpression(node)) {
      const fields = {};
      for (const p of node.properties) {
        if (ts.isPropertyAssignment(p) && ts.isIdentifier(p.name)) fields[p.name.text] = stringOf(p.initializer);
      }
      if ("command" in fields) {
        if (!fields.command || !fields.reason || !fields.reason.trim()) {
          problems.push(`${relative(root, allowListFile)}: the entry ${fields.command ?? "?"} needs a command name and a reason`);
        } else {
          entries.set(fields.command, fields.reason);
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return entries;
}

function readTable() {
  const out = execFileSync(binary, ["--list-commands"], { encoding: "utf8", maxBuffer: 16 * 1024 * 1024 });
  const table = new Map();
  for (const entry of JSON.parse(out)) table.set(entry.name, entry);
  return table;
}

const problems = [];
const allowed = readAllowList(problems);
const table = readTable();
const used = new Set();
let callCount = 0;
const testCode = /from\s+["'](vitest|@testing-library\/[^"']+)["']/;
for (const file of sourceFiles(sourceDir)) {
  const text = readFileSync(file, "utf8");
  if (testCode.test(text)) continue;
  const { calls, problems: found } = extractInvokeCalls(text, relative(root, file));
  problems.push(...found);
  for (const call of calls) {
    callCount += 1;
    used.add(call.command);
    const entry = table.get(call.command);
    if (call.via === "invokeMissing") {
      if (entry) {
        problems.push(`${call.where}: ${call.command} is in the agent's table: call it through invoke`);
      } else if (!allowed.has(call.command)) {
        problems.push(`${call.where}: ${call.command} is not in ${relative(root, allowListFile)}`);
      }
      continue;
    }
    if (!entry) {
      problems.push(
        `${call.where}: ${call.command} is not in the agent's command table` +
          (allowed.has(call.command) ? " (a command known to be missing is called through invokeMissing)" : ""),
      );
      continue;
    }
    const extra = call.keys.filter((k) => !entry.keys.includes(k));
    if (extra.length > 0) {
      problems.push(
        `${call.where}: ${call.command} does not take ${extra.join(", ")} (its keys: ${entry.keys.join(", ") || "none"})`,
      );
    }
  }
}
for (const command of allowed.keys()) {
  if (table.has(command)) {
    problems.push(`${relative(root, allowListFile)}: ${command} is in the agent's table now; remove its entry`);
  } else if (!used.has(command)) {
    console.log(`note: ${command} is allowed to be missing but no page calls it yet`);
  }
}

console.log(`${callCount} calls of ${used.size} commands checked against ${table.size} commands`);
if (problems.length > 0) {
  for (const p of problems) console.log(`not ok - ${p}`);
  process.exit(1);
}
console.log("ok - every command the page sends exists with its keys");
