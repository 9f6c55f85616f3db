#!/usr/bin/env node
// Fails when a front-end file imports from a folder above its own, or folders import each other
// in a circle. The order is layers.json beside this file.
// usage: check.mjs [REPOSITORY_ROOT]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { check, folderGraph, readImports } from './layers.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(process.argv[2] ?? path.join(here, '../..'));
const ts = createRequire(path.join(root, 'frontend/package.json'))('typescript');
const { layers } = JSON.parse(fs.readFileSync(path.join(here, 'layers.json'), 'utf8'));
const edges = readImports(path.join(root, 'frontend/src'), ts);
const problems = check(edges, layers);
for (const p of problems) console.error(p);
const crossing = [...folderGraph(edges).values()].reduce((n, s) => n + s.size, 0);
console.log(`folder layers: ${layers.length} layers, ${crossing} folder-to-folder dependencies checked, ${problems.length} problems`);
process.exit(problems.length ? 1 : 0);
