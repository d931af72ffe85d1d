// Finds every command the front end sends through the bridge: each call
// `invoke("name", { key: …, … })` of a source file, and each
// `invokeMissing("name", …)` (a command the agent does not have yet), read
// with the TypeScript parser so formatting, comments and strings cannot hide
// or fake a call.
//
// A call whose command name is not a plain string literal, whose arguments
// are not an object literal with plain keys (a variable, a spread, a computed
// key), or a use of `invoke` other than a call (passing it around) is
// reported as a problem: such a call could not be checked against the table.

const BRIDGE_CALLS = new Set(["invoke", "invokeMissing"]);
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "web", "package.json"));
const ts = require("typescript");

function position(source, node) {
  const { line, character } = source.getLineAndCharacterOfPosition(node.getStart(source));
  return `${source.fileName}:${line + 1}:${character + 1}`;
}

function propertyKey(name) {
  if (ts.isIdentifier(name) || ts.isStringLiteral(name) || ts.isNumericLiteral(name)) return name.text;
  if (ts.isNoSubstitutionTemplateLiteral(name)) return name.text;
  return null;
}

// Where an identifier named `invoke` is a name being declared or imported,
// not a use of the function.
function isDeclarationOrName(node) {
  const parent = node.parent;
  if (!parent) return true;
  if (ts.isImportSpecifier(parent) || ts.isExportSpecifier(parent) || ts.isImportClause(parent)) return true;
  const named = [
    ts.isFunctionDeclaration,
    ts.isMethodDeclaration,
    ts.isMethodSignature,
    ts.isPropertyDeclaration,
    ts.isPropertySignature,
    ts.isPropertyAssignment,
    ts.isParameter,
    ts.isBindingElement,
    ts.isVariableDeclaration,
  ].some((is) => is(parent) && parent.name === node);
  if (named) return true;
  if (ts.isPropertyAccessExpression(parent) && parent.name === node) return true;
  if (ts.isTypeReferenceNode(parent) || ts.isTypeQueryNode(parent) || ts.isQualifiedName(parent)) return true;
  return false;
}

// Handing the function on under its own name ({ invoke } or { invoke: x })
// keeps every later call an `….invoke("name", …)` call, which is checked.
function keepsItsName(node) {
  const parent = node.parent;
  if (ts.isShorthandPropertyAssignment(parent)) return true;
  return ts.isPropertyAssignment(parent) && parent.initializer === node && propertyKey(parent.name) === node.text;
}

// Returns { calls: [{command, keys, where, via}], problems: [text] }; `via`
// is "invoke" or "invokeMissing".
export function extractInvokeCalls(text, fileName) {
  const kind = fileName.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true, kind);
  const calls = [];
  const problems = [];

  const visit = (node) => {
    if (ts.isCallExpression(node)) {
      const callee = node.expression;
      const name = ts.isIdentifier(callee)
        ? callee.text
        : ts.isPropertyAccessExpression(callee)
          ? callee.name.text
          : null;
      if (BRIDGE_CALLS.has(name)) checkCall(node, name);
    }
    if (ts.isIdentifier(node) && BRIDGE_CALLS.has(node.text) && !isDeclarationOrName(node)) {
      const parent = node.parent;
      const isCallee = ts.isCallExpression(parent) && parent.expression === node;
      if (!isCallee && !keepsItsName(node)) {
        problems.push(`${position(source, node)}: ${node.text} is used other than in a call; call it directly`);
      }
    }
    ts.forEachChild(node, visit);
  };

  const checkCall = (call, via) => {
    const where = position(source, call);
    const [nameArg, argsArg, ...rest] = call.arguments;
    if (!nameArg || !ts.isStringLiteral(nameArg)) {
      problems.push(`${where}: the command name must be a plain string literal`);
      return;
    }
    const command = nameArg.text;
    if (rest.length > 0) problems.push(`${where}: ${command}: ${via} takes a name and one object of arguments`);
    const keys = [];
    if (argsArg) {
      if (!ts.isObjectLiteralExpression(argsArg)) {
        problems.push(`${where}: ${command}: the arguments must be an object literal so their keys can be checked`);
        return;
      }
      for (const property of argsArg.properties) {
        if (ts.isShorthandPropertyAssignment(property)) {
          keys.push(property.name.text);
        } else if (ts.isPropertyAssignment(property) && propertyKey(property.name) !== null) {
          keys.push(propertyKey(property.name));
        } else {
          problems.push(`${position(source, property)}: ${command}: only plain keys can be checked (no spread or computed key)`);
        }
      }
    }
    calls.push({ command, keys, where, via });
  };

  visit(source);
  return { calls, problems };
}
