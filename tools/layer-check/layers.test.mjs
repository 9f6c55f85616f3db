// The layer check against small front-end trees written for each case.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { check, folderCycles, folderGraph, readImports, twoWayPairs } from './layers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const ts = createRequire(path.join(root, 'frontend/package.json'))('typescript');

// app on top, then a layer of two peers, then shell.
const LAYERS = [['app'], ['hosts', 'teams'], ['shell']];

function problemsOf(tree, layers = LAYERS) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'layers-'));
  try {
    for (const [file, text] of Object.entries(tree)) {
      fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
      fs.writeFileSync(path.join(dir, file), text);
    }
    return check(readImports(dir, ts), layers);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const ground = { 'shell/bridge.ts': 'export const invoke = () => 0;\n', 'shell/theme.css': '' };

const cases = [
  [
    'imports downward and within a folder',
    {
      'app/main.tsx': "import { hosts } from '../hosts/hosts';\nimport { invoke } from '../shell/bridge';\nimport './local';\n",
      'app/local.ts': '',
      'hosts/hosts.ts': "import { invoke } from '../shell/bridge';\nimport '../shell/theme.css';\nexport const hosts = invoke;\n",
    },
    [],
  ],
  [
    'a peer of the same layer, one way',
    {
      'hosts/hosts.ts': "import { team } from '../teams/team';\n",
      'teams/team.ts': "import { invoke } from '../shell/bridge';\nexport const team = invoke;\n",
    },
    [],
  ],
  [
    'a package and a folder-less file are not folders',
    {
      'main.tsx': "import { App } from './app/App';\n",
      'app/App.tsx': "import { create } from 'zustand';\n",
    },
    [],
  ],
  [
    'an import upward',
    {
      'hosts/hosts.ts': "import { shell } from '../app/AppShell';\n",
      'app/AppShell.tsx': 'export const shell = 1;\n',
    },
    ['hosts/hosts.ts:1: imports app/AppShell.tsx, but app/ stands above hosts/'],
  ],
  [
    'the ground importing a feature',
    {
      'shell/bridge.ts': "\n\nimport type { Host } from '../hosts/hosts';\n",
      'hosts/hosts.ts': 'export interface Host { id: string }\n',
    },
    ['shell/bridge.ts:3: imports hosts/hosts.ts, but hosts/ stands above shell/'],
  ],
  [
    'a dynamic import() upward',
    {
      'teams/load.ts': "export const load = () => import('../app/lazy').then((m) => m.view);\n",
      'app/lazy.ts': 'export const view = 1;\n',
    },
    ['teams/load.ts:1: imports app/lazy.ts, but app/ stands above teams/'],
  ],
  [
    'a re-export and a type query upward',
    {
      'shell/index.ts': "export { view } from '../app/view';\ntype V = typeof import('../app/view');\n",
      'app/view.ts': 'export const view = 1;\n',
    },
    [
      'shell/index.ts:1: imports app/view.ts, but app/ stands above shell/',
      'shell/index.ts:2: imports app/view.ts, but app/ stands above shell/',
    ],
  ],
  [
    'test files and test helpers are left out',
    {
      'shell/bridge.test.ts': "import { view } from '../app/view';\n",
      'shell/testing.ts': "import { view } from '../app/view';\n",
      'shell/testHosts.ts': "import { view } from '../app/view';\n",
      'test/setup.ts': "import { view } from '../app/view';\n",
      'app/view.ts': 'export const view = 1;\n',
    },
    [],
  ],
  [
    'peers that import each other',
    {
      'hosts/hosts.ts': "import { team } from '../teams/team';\nexport const hosts = 1;\n",
      'teams/team.ts': "import { hosts } from '../hosts/hosts';\nexport const team = 1;\n",
    },
    ['folders import each other in a circle: hosts, teams'],
  ],
  [
    'a folder in no layer',
    {
      'app/main.tsx': "import { x } from '../extra/x';\n",
      'extra/x.ts': 'export const x = 1;\n',
    },
    ['extra/ is in no layer; add it to the layer order'],
  ],
];

for (const [name, tree, expected] of cases) {
  test(name, () => assert.deepEqual(problemsOf({ ...ground, ...tree }), expected));
}

test('a circle through three folders is one group, and two-way pairs are named', () => {
  const graph = new Map([
    ['a', new Set(['b'])],
    ['b', new Set(['c', 'a'])],
    ['c', new Set(['a'])],
    ['d', new Set(['a'])],
  ]);
  assert.deepEqual(folderCycles(graph), [['a', 'b', 'c']]);
  assert.deepEqual(twoWayPairs(graph), ['a↔b']);
});

test('the repository itself keeps its layers, with no two folders importing each other', () => {
  const { layers } = JSON.parse(fs.readFileSync(path.join(here, 'layers.json'), 'utf8'));
  const edges = readImports(path.join(root, 'frontend/src'), ts);
  assert.deepEqual(check(edges, layers), []);
  assert.deepEqual(twoWayPairs(folderGraph(edges)), []);
});
