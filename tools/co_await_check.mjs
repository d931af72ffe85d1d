// Fails on the forms of `co_await` that g++ 12 compiles into a double free.
//
// g++ 12 destroys an object twice when the full-expression that holds a
// `co_await` also builds an aggregate in place: `f(Trade{id, 0.5})`,
// `f(x, {.kind = k})`, `f(Trade(id, 0.5))` (C++20 parenthesised aggregate
// initialisation), a lambda whose captures are copied in. Where the aggregate
// sits in the full-expression does not matter (an argument of the awaited
// call, or of another call beside the `co_await`); a class built by its
// constructor (`std::string(s)`) and a value a function returns are destroyed
// once (tests/core/co_await_temporaries_test.cpp holds those forms).
// Whether `Name{…}` or `Name(…)` is an aggregate cannot be seen from the text,
// so the check refuses every object built in place by naming a type, and names
// the task first instead:
//
//   auto sold = sell(services, {mint, price});    // its own full-expression
//   auto answer = co_await std::move(sold);
//
// What counts, in the full-expression of a `co_await` (the statement up to its
// `;`, or the condition of an `if`/`while`/`for`/`switch`):
//   braced     any braced initializer `{…}`, named (`Trade{…}`) or not (`{…}`);
//   type-call  a call of a name spelt as a type, `Trade(…)` / `ns::Trade(…)`
//              (an upper-case first letter and a lower-case letter after it:
//              the project's types; all-capitals names are macros);
//   capture    a lambda that copies anything in (`[=]`, `[x]`, `[x = …]`,
//              `[*this]`); `[]`, `[&]`, `[&x]` and `[this]` hold nothing to
//              destroy.
// The body of a lambda inside the full-expression is code of its own and is
// checked as such. Comments count too: a usage example is copied.
//
// Not seen here: a parameter of the awaited function defaulted with braces
// (`Options o = {}`) is built in the caller's full-expression and destroyed
// twice as well. Today's defaults all hold nothing to free (an empty string,
// function or vector is destroyed twice without harm); a default that owns
// memory would show under `make sanitize`.
//
// Run: node tools/co_await_check.mjs <dir or file>...   (exit 1 on a finding)

import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE = /\.(h|hpp|ipp|inl|cpp|cc)$/;
const CONTROL = new Set(["if", "while", "for", "switch"]);
// After these a `{` opens a block (a body), never a braced initializer.
const BLOCK_AFTER = new Set([")", ";", "{", "}", ":", "else", "do", "try", "mutable", "noexcept", "const",
  "override", "final", "constexpr"]);

// Blanks out string and character literals (keeping their quotes) and splits
// comments off: `code` keeps every line with comments blanked, `comments` holds
// each comment's text at its own position of the file.
export function splitSource(text) {
  const code = text.split("");
  const comment = new Array(text.length).fill(" ");
  for (let i = 0; i < text.length; i++) if (text[i] === "\n") comment[i] = "\n";
  let i = 0;
  const blank = (from, to, keepIntoComment) => {
    for (let k = from; k < to; k++) {
      if (text[k] === "\n") continue;
      if (keepIntoComment) comment[k] = text[k];
      code[k] = " ";
    }
  };
  const proseBeforeAwait = (from, to) => {
    for (const m of text.slice(from, to).matchAll(/\bco_await\b/g)) {
      if (m.index > 0) comment[from + m.index - 1] = ";";
    }
  };
  while (i < text.length) {
    const c = text[i];
    if (c === "/" && text[i + 1] === "/") {
      let end = text.indexOf("\n", i);
      if (end < 0) end = text.length;
      blank(i, i + 2, false);
      blank(i + 2, end, true);
      // A usage example is indented past the prose (`//   auto x = …`); on a
      // line of prose, what precedes a `co_await` is prose too.
      if (!/^\s{2,}\S/.test(text.slice(i + 2, end))) proseBeforeAwait(i + 2, end);
      i = end;
    } else if (c === "/" && text[i + 1] === "*") {
      let end = text.indexOf("*/", i + 2);
      end = end < 0 ? text.length : end + 2;
      blank(i, i + 2, false);
      blank(i + 2, end - 2, true);
      blank(end - 2, end, false);
      proseBeforeAwait(i + 2, end - 2);
      i = end;
    } else if (c === "R" && text[i + 1] === '"' && !/[A-Za-z0-9_]/.test(text[i - 1] ?? "")) {
      const open = text.indexOf("(", i + 2);
      const delimiter = text.slice(i + 2, open);
      const close = text.indexOf(")" + delimiter + '"', open);
      const end = close < 0 ? text.length : close + delimiter.length + 2;
      blank(i + 2, end - 1, false);
      i = end;
    } else if (c === '"' || (c === "'" && !/[0-9A-Fa-f]/.test(text[i - 1] ?? ""))) {
      // A quote after a digit is a digit separator (1'000), not a literal.
      let k = i + 1;
      while (k < text.length && text[k] !== c && text[k] !== "\n") k += text[k] === "\\" ? 2 : 1;
      blank(i + 1, k, false);
      i = k + 1;
    } else {
      i++;
    }
  }
  return { code: code.join(""), comments: comment.join("") };
}

// Comment text: a line end or a backtick ends a statement (unless inside
// brackets), and quoted text is prose.
function commentAsCode(comments) {
  let out = "";
  for (const line of comments.split("\n")) {
    out += line.replace(/"(?:[^"\\]|\\.)*"/g, (s) => '"' + " ".repeat(s.length - 2) + '"').replace(/`/g, ";") + ";\n";
  }
  return out.slice(0, comments.length);
}

const TOKEN = /[A-Za-z_][A-Za-z0-9_]*|::|->|[0-9][0-9A-Za-z_.']*|"[^"\n]*"|'[^'\n]*'|\S/g;

function tokenize(code) {
  const tokens = [];
  let line = 1;
  let last = 0;
  for (const m of code.matchAll(TOKEN)) {
    for (let k = last; k < m.index; k++) if (code[k] === "\n") line++;
    last = m.index;
    tokens.push({ text: m[0], line });
  }
  return tokens;
}

function isTypeName(word) {
  return /^[A-Z][A-Za-z0-9_]*$/.test(word) && /[a-z]/.test(word);
}

// Matching brackets, and what each `{` is: "init" (a braced initializer),
// "lambda" (a lambda's body) or "block".
function structure(tokens) {
  const match = new Array(tokens.length).fill(-1);
  const stack = [];
  const pairs = { ")": "(", "]": "[", "}": "{" };
  for (let i = 0; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (t === "(" || t === "[" || t === "{") stack.push(i);
    else if (t in pairs) {
      // Skip unbalanced openers (macros, or text that is not code at all).
      while (stack.length && tokens[stack[stack.length - 1]].text !== pairs[t]) stack.pop();
      if (stack.length) {
        const open = stack.pop();
        match[open] = i;
        match[i] = open;
      }
    }
  }
  const kind = new Array(tokens.length).fill(null);
  const lambdaIntro = new Array(tokens.length).fill(-1); // body `{` → its `[`
  for (let i = 0; i < tokens.length; i++) {
    if (tokens[i].text !== "{") continue;
    // Walk back over a lambda declarator: specifiers, `-> type`, `(params)`.
    let k = i - 1;
    const skipTrailingType = () => {
      // `-> ns::Type<args>`: find the arrow before a run of type tokens.
      let j = k;
      while (j >= 0 && /^([A-Za-z_][A-Za-z0-9_]*|::|<|>|,|\*|&)$/.test(tokens[j].text)) j--;
      if (j >= 0 && tokens[j].text === "->" && j < k) k = j - 1;
    };
    skipTrailingType();
    while (k >= 0 && ["mutable", "noexcept", "constexpr"].includes(tokens[k].text)) k--;
    if (k >= 0 && tokens[k].text === ")" && match[k] > 0 && tokens[match[k] - 1].text === "]") k = match[k] - 1;
    if (k >= 0 && tokens[k].text === "]" && match[k] >= 0 && isLambdaIntroducer(tokens, match[k])) {
      kind[i] = "lambda";
      lambdaIntro[i] = match[k];
      continue;
    }
    const before = tokens[i - 1];
    if (!before) kind[i] = "block";
    else if (BLOCK_AFTER.has(before.text)) kind[i] = "block";
    else if (k !== i - 1 && tokens[k + 1].text === "->") kind[i] = "block"; // a function's trailing return type
    else if (/^[A-Za-z_]/.test(before.text) && ["namespace", "struct", "class", "union", "enum"].includes(tokens[i - 2]?.text)) kind[i] = "block";
    else kind[i] = "init";
  }
  return { match, kind, lambdaIntro };
}

// `[` starts a lambda (not a subscript or an attribute) when it does not
// follow a value.
function isLambdaIntroducer(tokens, open) {
  const before = tokens[open - 1]?.text;
  if (tokens[open + 1]?.text === "[") return false;
  if (before === undefined) return true;
  if (/^[A-Za-z0-9_]/.test(before) && !["return", "co_return", "co_await", "co_yield"].includes(before)) return false;
  return ![")", "]", '"'].includes(before) && !before.startsWith('"');
}

function copyingCaptures(tokens, open, close) {
  // Split the capture list at top-level commas.
  const captures = [];
  let current = [];
  let depth = 0;
  for (let i = open + 1; i < close; i++) {
    const t = tokens[i].text;
    if ("([{".includes(t)) depth++;
    if (")]}".includes(t)) depth--;
    if (t === "," && depth === 0) {
      captures.push(current);
      current = [];
    } else current.push(t);
  }
  if (current.length) captures.push(current);
  return captures.filter((c) => !(c[0] === "&" || (c.length === 1 && c[0] === "this"))).map((c) => c.join(""));
}

// The token range [start, end] of the full-expression around the `co_await`
// at `at`, in the code of one function (lambda bodies are not entered).
function fullExpression(tokens, { match, kind }, at) {
  let start = 0;
  let control = -1;
  for (let i = at - 1; i >= 0; i--) {
    const t = tokens[i].text;
    if (t === ";") { start = i + 1; break; }
    if (t === ")" || t === "]") { if (match[i] >= 0) i = match[i]; continue; }
    if (t === "}") {
      if (match[i] >= 0 && kind[match[i]] !== "block") { i = match[i]; continue; }
      start = i + 1;
      break;
    }
    if (t === "{") {
      if (kind[i] === "init") continue; // the co_await is inside a braced initializer
      start = i + 1;
      break;
    }
    if (t === "(" && CONTROL.has(tokens[i - 1]?.text)) { start = i + 1; control = match[i]; break; }
  }
  let end = tokens.length - 1;
  for (let i = at + 1; i < tokens.length; i++) {
    const t = tokens[i].text;
    if (t === ";" || i === control) { end = i - 1; break; }
    if ((t === "(" || t === "[") && match[i] >= 0) { i = match[i]; continue; }
    if (t === "{") {
      if (kind[i] === "block") { end = i - 1; break; }
      if (match[i] >= 0) { i = match[i]; continue; }
    }
    if (t === "}" && (match[i] < 0 || kind[match[i]] === "block" || kind[match[i]] === "lambda")) { end = i - 1; break; }
  }
  return [start, end];
}

function findingsIn(code, { comment }) {
  const tokens = tokenize(code);
  const dropped = new Set();
  // Preprocessor directives (code only): every token on a line starting with #.
  if (!comment) {
    for (let i = 0; i < tokens.length; i++) {
      if (tokens[i].text === "#" && (i === 0 || tokens[i - 1].line !== tokens[i].line)) {
        const line = tokens[i].line;
        for (let k = i; k < tokens.length && tokens[k].line === line; k++) dropped.add(k);
      }
    }
  }
  const kept = tokens.filter((_, i) => !dropped.has(i));
  const s = structure(kept);
  const found = new Map();
  const add = (kind, token, what) => {
    const key = `${token.line}:${kind}:${what}`;
    if (!found.has(key)) found.set(key, { line: token.line, kind, what });
  };
  for (let at = 0; at < kept.length; at++) {
    if (kept[at].text !== "co_await") continue;
    const [start, end] = fullExpression(kept, s, at);
    for (let i = start; i <= end; i++) {
      const t = kept[i].text;
      if (t === "{" && s.kind[i] === "lambda") {
        const open = s.lambdaIntro[i];
        for (const c of copyingCaptures(kept, open, s.match[open])) add("capture", kept[open], `[${c}]`);
        if (s.match[i] > i) i = s.match[i];
        continue;
      }
      if (t === "{" && s.kind[i] === "init") {
        const named = i > 0 && /^[A-Za-z_]/.test(kept[i - 1].text) && !["return", "co_return"].includes(kept[i - 1].text);
        add("braced", kept[i], named ? `${kept[i - 1].text}{…}` : "{…}");
        continue;
      }
      if (t === "(" && i > 0 && isTypeName(kept[i - 1].text) && ![".", "->"].includes(kept[i - 2]?.text)) {
        add("type-call", kept[i], `${kept[i - 1].text}(…)`);
      }
    }
  }
  return [...found.values()];
}

// Every finding of one file's text: {line, kind, what, where: "code"|"comment"}.
export function checkText(text) {
  const { code, comments } = splitSource(text);
  const out = findingsIn(code, { comment: false }).map((f) => ({ ...f, where: "code" }));
  if (comments.includes("co_await")) {
    out.push(...findingsIn(commentAsCode(comments), { comment: true }).map((f) => ({ ...f, where: "comment" })));
  }
  return out.sort((a, b) => a.line - b.line);
}

function* sourceFiles(entry) {
  const stat = fs.statSync(entry);
  if (stat.isFile()) {
    if (SOURCE.test(entry)) yield entry;
    return;
  }
  for (const name of fs.readdirSync(entry).sort()) {
    if (name === "node_modules" || name.startsWith(".")) continue;
    yield* sourceFiles(path.join(entry, name));
  }
}

const WHY = {
  braced: "braced initializer",
  "type-call": "object built by naming its type",
  capture: "lambda copying its captures",
};

function main(args) {
  if (args.length === 0) {
    console.error("usage: node tools/co_await_check.mjs <dir or file>...");
    return 2;
  }
  let count = 0;
  for (const root of args) {
    for (const file of sourceFiles(root)) {
      const lines = fs.readFileSync(file, "utf8").split("\n");
      for (const f of checkText(lines.join("\n"))) {
        count++;
        const where = f.where === "comment" ? " (in a comment)" : "";
        console.log(`${file}:${f.line}: ${WHY[f.kind]} ${f.what} in a co_await full-expression${where}: ` +
          lines[f.line - 1].trim());
      }
    }
  }
  if (count > 0) {
    console.log(`${count} place(s) build an object in place where g++ 12 destroys it twice; ` +
      "name the task first (auto t = f(x); co_await std::move(t);) and build the object outside the co_await");
    return 1;
  }
  console.log("no object is built in place in a co_await full-expression");
  return 0;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  process.exitCode = main(process.argv.slice(2));
}
