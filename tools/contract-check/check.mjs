#!/usr/bin/env node
// Fails when the page and the back end disagree on a command's name or arguments.
// usage: check.mjs [REPOSITORY_ROOT]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { allowedBuiltins, backendCommands, compare, pageCalls } from './contract.mjs';

const root = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../..'));
const ts = createRequire(path.join(root, 'frontend/package.json'))('typescript');
const commands = backendCommands(path.join(root, 'src'));
const builtins = allowedBuiltins(fs.readFileSync(path.join(root, 'src/shell/app_context.cpp'), 'utf8'));
const calls = pageCalls(path.join(root, 'frontend/src'), ts);
const problems = compare(commands, builtins, calls);
for (const p of problems) console.error(p);
const named = calls.filter((c) => c.command !== null).length;
console.log(`command contract: ${commands.size} commands, ${named} calls checked, ${calls.length - named} with a name chosen by their caller, ${problems.length} mismatches`);
process.exit(problems.length ? 1 : 0);
