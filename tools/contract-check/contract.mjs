// Compares what the page sends with what the back end reads: every command name the page
// invokes must be in the back end's command table (or the shell's allow-list), every argument
// it sends must be one the command reads, and every argument the command requires must be sent.
// The back end is read from its sources (registrations and `args.<reader>("key")` calls), the
// page with the TypeScript parser, so a renamed field fails here in seconds.
import fs from 'node:fs';
import path from 'node:path';

function walk(dir, keep, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') walk(full, keep, out);
    } else if (keep(full)) out.push(full);
  }
  return out;
}

// The text between the brace at `open` and its partner (comments and strings are skipped).
function braceBody(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      i = text.indexOf('\n', i);
      if (i < 0) break;
    } else if (c === '/' && text[i + 1] === '*') {
      i = text.indexOf('*/', i + 2) + 1;
      if (i <= 0) break;
    } else if (c === '"' || c === "'") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return text.slice(open + 1, i);
  }
  return '';
}

const READER = /\b(\w+)\.(text|optional_text|boolean|u16|u64|texts|bytes|record)\(\s*"([^"]+)"/g;

// Keys read through the parameter `param` in `body`: key -> required.
function keysRead(body, param) {
  const keys = new Map();
  for (const m of body.matchAll(READER)) {
    if (m[1] !== param) continue;
    const required = !m[2].startsWith('optional_');
    keys.set(m[3], (keys.get(m[3]) ?? false) || required);
  }
  return keys;
}

function merge(into, from) {
  for (const [k, required] of from) into.set(k, (into.get(k) ?? false) || required);
}

// Functions taking `const Args& name` (argument readers shared by several commands).
function argHelpers(sources) {
  const helpers = new Map();
  const head = /\b(\w+)\s*\(\s*const\s+(?:lib::)?Args\s*&\s*(\w+)\s*\)\s*\{/g;
  for (const text of sources) {
    for (const m of text.matchAll(head)) {
      const body = braceBody(text, m.index + m[0].length - 1);
      helpers.set(m[1], keysRead(body, m[2]));
    }
  }
  return helpers;
}

function handlerKeys(body, ctxName, helpers) {
  const keys = keysRead(body.replaceAll(`${ctxName}.args.`, '__args__.'), '__args__');
  for (const [name, helperKeys] of helpers) {
    if (new RegExp(`\\b${name}\\(\\s*${ctxName}\\.args\\b`).test(body)) merge(keys, helperKeys);
  }
  return keys;
}

// The back end's commands: name -> Map(key -> required).
export function backendCommands(srcDir) {
  const files = walk(srcDir, (f) => f.endsWith('.cpp'));
  const sources = files.map((f) => fs.readFileSync(f, 'utf8'));
  const helpers = argHelpers(sources);
  const commands = new Map();
  const register = /\badd_(?:immediate|task)\(\s*"([^"]+)"\s*,\s*/g;
  for (const text of sources) {
    for (const m of text.matchAll(register)) {
      const rest = text.slice(m.index + m[0].length);
      let body;
      let ctxName;
      const lambda = /^\[[^\]]*\]\s*\(\s*(?:lib::)?CommandContext\s*&\s*(\w*)\s*\)[^{]*\{/.exec(rest);
      if (lambda) {
        ctxName = lambda[1];
        body = braceBody(rest, lambda[0].length - 1);
      } else {
        const fn = /^(\w+)\s*\)/.exec(rest);
        if (!fn) throw new Error(`cannot read the handler of ${m[1]}`);
        const def = new RegExp(
          `\\b${fn[1]}\\s*\\(\\s*(?:lib::)?CommandContext\\s*&\\s*(\\w+)\\s*\\)[^;{]*\\{`,
        ).exec(text);
        if (!def) throw new Error(`cannot find ${fn[1]}, the handler of ${m[1]}`);
        ctxName = def[1];
        body = braceBody(text, def.index + def[0].length - 1);
      }
      commands.set(m[1], ctxName ? handlerKeys(body, ctxName, helpers) : new Map());
    }
  }
  return commands;
}

// The shell's built-in commands the page may call: "plugin:<plugin>|<command>".
export function allowedBuiltins(appContextSource) {
  const allowed = new Set();
  for (const m of appContextSource.matchAll(/\bgrant\(\s*\w+\s*,\s*"([^"]+)"\s*,\s*\{([^}]*)\}/g)) {
    for (const c of m[2].matchAll(/"([^"]+)"/g)) allowed.add(`plugin:${m[1]}|${c[1]}`);
  }
  return allowed;
}

function literalNames(ts, node, sourceFile) {
  if (!node) return null;
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isParenthesizedExpression(node)) return literalNames(ts, node.expression, sourceFile);
  if (ts.isConditionalExpression(node)) {
    const a = literalNames(ts, node.whenTrue, sourceFile);
    const b = literalNames(ts, node.whenFalse, sourceFile);
    return a && b ? [...a, ...b] : null;
  }
  if (ts.isLiteralTypeNode(node)) return literalNames(ts, node.literal, sourceFile);
  if (ts.isUnionTypeNode(node)) {
    const all = node.types.map((t) => literalNames(ts, t, sourceFile));
    return all.every(Boolean) ? all.flat() : null;
  }
  if (ts.isIdentifier(node)) {
    // A name declared in the same file: a constant or a parameter typed by literals.
    let found = null;
    const visit = (n) => {
      if (found) return;
      if ((ts.isVariableDeclaration(n) || ts.isParameter(n)) && ts.isIdentifier(n.name) && n.name.text === node.text) {
        found = literalNames(ts, n.initializer ?? n.type, sourceFile);
        if (found) return;
      }
      ts.forEachChild(n, visit);
    };
    visit(sourceFile);
    return found;
  }
  return null;
}

function isInvokeCallee(ts, callee) {
  if (ts.isIdentifier(callee)) return callee.text === 'invoke' || callee.text === 'bridgeInvoke';
  return ts.isPropertyAccessExpression(callee) && callee.name.text === 'invoke';
}

// The file pane's `pane.command(name, {…})` calls `sftp_<name>` with the session's id, or `local_<name>`.
function paneCommandCallee(ts, callee) {
  return (
    ts.isPropertyAccessExpression(callee) &&
    callee.name.text === 'command' &&
    ts.isIdentifier(callee.expression) &&
    callee.expression.text === 'pane'
  );
}

// Every `invoke(name, {…})` in the page's own (non-test) sources.
export function pageCalls(frontendSrc, ts) {
  const files = walk(frontendSrc, (f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.includes(`${path.sep}test${path.sep}`));
  const calls = [];
  for (const file of files) {
    if (file.endsWith(path.join('shell', 'bridge.ts'))) continue;
    const text = fs.readFileSync(file, 'utf8');
    const sourceFile = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
    const visit = (node) => {
      const viaPane = ts.isCallExpression(node) && paneCommandCallee(ts, node.expression);
      if (ts.isCallExpression(node) && (viaPane || isInvokeCallee(ts, node.expression)) && node.arguments.length > 0) {
        const where = `${path.relative(frontendSrc, file)}:${sourceFile.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
        const names = literalNames(ts, node.arguments[0], sourceFile);
        const argsNode = node.arguments[1];
        let keys = [];
        let open = false;
        if (argsNode && ts.isObjectLiteralExpression(argsNode)) {
          for (const p of argsNode.properties) {
            if (ts.isSpreadAssignment(p)) open = true;
            else if (p.name && (ts.isIdentifier(p.name) || ts.isStringLiteral(p.name))) keys.push(p.name.text);
            else open = true;
          }
        } else if (argsNode) {
          keys = null;
        }
        if (!names) calls.push({ where, command: null, keys, open });
        else if (!viaPane) for (const name of names) calls.push({ where, command: name, keys, open });
        else {
          for (const name of names) {
            calls.push({ where, command: `sftp_${name}`, keys: keys && [...keys, 'sessionId'], open });
            calls.push({ where, command: `local_${name}`, keys, open });
          }
        }
      }
      ts.forEachChild(node, visit);
    };
    visit(sourceFile);
  }
  return calls;
}

// The mismatches, one line each.
export function compare(commands, builtins, calls) {
  const problems = [];
  for (const call of calls) {
    if (call.command === null) continue; // a name chosen at run time by a caller that is checked
    if (call.command.startsWith('plugin:')) {
      if (!builtins.has(call.command)) problems.push(`${call.where}: calls \`${call.command}\`, which the shell does not allow`);
      continue;
    }
    const reads = commands.get(call.command);
    if (!reads) {
      problems.push(`${call.where}: calls \`${call.command}\`, which the back end does not have`);
      continue;
    }
    if (call.keys === null) continue;
    for (const key of call.keys) {
      if (!reads.has(key)) problems.push(`${call.where}: sends \`${key}\` to \`${call.command}\`, which does not read it`);
    }
    if (call.open) continue;
    for (const [key, required] of reads) {
      if (required && !call.keys.includes(key)) problems.push(`${call.where}: leaves out \`${key}\`, which \`${call.command}\` requires`);
    }
  }
  return problems;
}
