// The page's generated types (web/src/generated/native.ts) are checked in; this
// check fails while they differ from what the generator prints from the
// agent's command table, record field lists and event table now.
//
//   node tests/e2e/web_types_check.mjs <path to vexarin_web_types> [<native.ts>]
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const generator = resolve(process.argv[2] ?? join(root, "build/vexarin_web_types"));
const checkedIn = resolve(process.argv[3] ?? join(root, "web/src/generated/native.ts"));
const shown = relative(root, checkedIn);

const fresh = execFileSync(generator, [], { encoding: "utf8", maxBuffer: 16 * 1024 * 1024 });
const old = existsSync(checkedIn) ? readFileSync(checkedIn, "utf8") : null;
if (old === fresh) {
  console.log(`ok - ${shown} matches the agent's command table, record field lists and event table`);
  process.exit(0);
}

console.log(`not ok - ${shown} is stale: it differs from what the agent's command table, record field lists and event table give now.`);
console.log("Run `make web-types` to regenerate it, then fix what `tsc` reports in the page.");
if (old === null) {
  console.log(`(${shown} does not exist)`);
} else {
  const a = old.split("\n");
  const b = fresh.split("\n");
  let line = 0;
  while (line < a.length && line < b.length && a[line] === b[line]) line += 1;
  console.log(`First difference, line ${line + 1}:`);
  console.log(`  checked in: ${a[line] ?? "(end of file)"}`);
  console.log(`  generated:  ${b[line] ?? "(end of file)"}`);
}
process.exit(1);
