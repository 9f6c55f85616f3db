// The front end's folders stand in layers: a file may import from its own folder, from a folder
// of its own layer or from any layer below, never from above, and no folders may import each
// other in a circle. Imports are read with the TypeScript parser (static, re-exports,
// `import type`, `typeof import()` and dynamic `import()` alike); test files are left out.
import fs from 'node:fs';
import path from 'node:path';

const SOURCE = /\.(tsx?|mts|cts)$/;
const RESOLVE = ['', '.ts', '.tsx', '.mts', '/index.ts', '/index.tsx'];

// Test files, the shared test folder and the helpers only tests import (`testing.ts`,
// `testHosts.ts`, `testVault.ts`).
export function isTestFile(relative) {
  const parts = relative.split('/');
  return /\.test\.[cm]?tsx?$/.test(relative) || parts.includes('test') || /^test(ing\.|[A-Z])/.test(parts.at(-1));
}

function walk(dir, out = []) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== 'node_modules') walk(full, out);
    } else if (SOURCE.test(entry.name)) out.push(full);
  }
  return out;
}

function specifiers(ts, sourceFile) {
  const found = [];
  const add = (node) => {
    if (node && ts.isStringLiteralLike(node))
      found.push({ text: node.text, line: sourceFile.getLineAndCharacterOfPosition(node.getStart()).line + 1 });
  };
  const visit = (node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) add(node.moduleSpecifier);
    else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) add(node.moduleReference.expression);
    else if (ts.isCallExpression(node) && node.expression.kind === ts.SyntaxKind.ImportKeyword) add(node.arguments[0]);
    else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) add(node.argument.literal);
    ts.forEachChild(node, visit);
  };
  visit(sourceFile);
  return found;
}

function resolve(srcDir, fromFile, text) {
  const base = path.resolve(path.dirname(fromFile), text.split('?')[0]);
  for (const suffix of RESOLVE) {
    const candidate = base + suffix;
    if (fs.existsSync(candidate) && fs.statSync(candidate).isFile()) return candidate;
  }
  return base;
}

const posix = (p) => p.split(path.sep).join('/');

// Every relative import of the non-test files under `srcDir`: { file, line, target }, paths
// relative to `srcDir` with forward slashes.
export function readImports(srcDir, ts) {
  const edges = [];
  for (const full of walk(srcDir)) {
    const file = posix(path.relative(srcDir, full));
    if (isTestFile(file)) continue;
    const text = fs.readFileSync(full, 'utf8');
    const kind = full.endsWith('x') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const sourceFile = ts.createSourceFile(full, text, ts.ScriptTarget.Latest, true, kind);
    for (const { text: spec, line } of specifiers(ts, sourceFile)) {
      if (!spec.startsWith('.')) continue;
      edges.push({ file, line, target: posix(path.relative(srcDir, resolve(srcDir, full, spec))) });
    }
  }
  return edges;
}

export const folderOf = (relative) => (relative.includes('/') && !relative.startsWith('..') ? relative.split('/')[0] : null);

// The imports that cross folders, as folder -> Set(folder).
export function folderGraph(edges) {
  const graph = new Map();
  for (const { file, target } of edges) {
    const from = folderOf(file);
    const to = folderOf(target);
    if (!from || !to || from === to) continue;
    if (!graph.has(from)) graph.set(from, new Set());
    graph.get(from).add(to);
  }
  return graph;
}

// Pairs of folders that import each other, each as "a↔b" with the names sorted.
export function twoWayPairs(graph) {
  const pairs = [];
  for (const [from, tos] of graph) for (const to of tos) if (from < to && graph.get(to)?.has(from)) pairs.push(`${from}↔${to}`);
  return pairs.sort();
}

// Groups of folders that reach each other through imports (strongly connected, two or more).
export function folderCycles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const cycles = [];
  let next = 0;
  const nodes = new Set([...graph.keys(), ...[...graph.values()].flatMap((s) => [...s])]);
  const connect = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        connect(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        group.push(w);
      } while (w !== v);
      if (group.length > 1) cycles.push(group.sort());
    }
  };
  for (const v of [...nodes].sort()) if (!index.has(v)) connect(v);
  return cycles.sort((a, b) => a[0].localeCompare(b[0]));
}

// The problems, one line each. `layers` lists the layers from the top down, each a list of
// folder names.
export function check(edges, layers) {
  const level = new Map();
  layers.forEach((layer, i) => {
    for (const folder of layer) level.set(folder, layers.length - i);
  });
  const problems = [];
  const unknown = new Set();
  for (const { file, line, target } of edges) {
    const from = folderOf(file);
    const to = folderOf(target);
    for (const folder of [from, to]) {
      if (folder && !level.has(folder) && !unknown.has(folder)) {
        unknown.add(folder);
        problems.push(`${folder}/ is in no layer; add it to the layer order`);
      }
    }
    if (!from || !to || from === to || !level.has(from) || !level.has(to)) continue;
    if (level.get(to) > level.get(from)) problems.push(`${file}:${line}: imports ${target}, but ${to}/ stands above ${from}/`);
  }
  for (const group of folderCycles(folderGraph(edges))) problems.push(`folders import each other in a circle: ${group.join(', ')}`);
  return problems;
}
