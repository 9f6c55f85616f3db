// The contract check against small back-end and page trees written for each case.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { allowedBuiltins, backendCommands, compare, pageCalls } from './contract.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const ts = createRequire(path.join(root, 'frontend/package.json'))('typescript');

const backend = `
std::expected<Config, std::string> parse_conn_arg(const Args& args) {
    return args.record("connection", spec());
}
CommandResult write_input(CommandContext& ctx) {
    VORLA_TRY(session_id, ctx.args.text("sessionId"));
    VORLA_TRY(data, ctx.args.text("data")); // a comment with a } brace
    return ok();
}
Task list(CommandContext& ctx) {
    VORLA_TRY(path, ctx.args.optional_text("path"));
    return [path] { return run("}"); };
}
void register_all(lib::CommandTable& table) {
    table.add_immediate("write_to_terminal", write_input);
    table.add_task("list_directory", list);
    table.add_task("sftp_list_directory", [](lib::CommandContext& ctx) -> lib::Task {
        VORLA_TRY(session_id, ctx.args.text("sessionId"));
        VORLA_TRY(path, ctx.args.optional_text("path"));
        return {};
    });
    table.add_task("local_list_directory", list);
    table.add_immediate("start", [](lib::CommandContext& ctx) -> lib::CommandResult {
        VORLA_TRY(connection, parse_conn_arg(ctx.args));
        VORLA_TRY(cols, ctx.args.u16("cols"));
        return ok();
    });
    table.add_immediate("list_all", [](lib::CommandContext&) -> lib::CommandResult { return ok(); });
}
`;
const appContext = `grant(c, "window", {"minimize", "close"});`;

function check(page) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-'));
  try {
    fs.mkdirSync(path.join(dir, 'src'));
    fs.mkdirSync(path.join(dir, 'page'));
    fs.writeFileSync(path.join(dir, 'src', 'commands.cpp'), backend);
    fs.writeFileSync(path.join(dir, 'page', 'calls.tsx'), `import { invoke } from './bridge';\n${page}\n`);
    return compare(backendCommands(path.join(dir, 'src')), allowedBuiltins(appContext), pageCalls(path.join(dir, 'page'), ts));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const cases = [
  ['every argument as read', `invoke('write_to_terminal', { sessionId, data: 'x' });`, []],
  ['an optional argument left out', `invoke('list_directory', {});`, []],
  ['an optional argument sent', `invoke<string[]>('list_directory', { path: '/' });`, []],
  ['a reader shared by commands', `invoke('start', { connection, cols: 80 });`, []],
  ['no arguments', `invoke('list_all');`, []],
  ['an allowed built-in', `invoke('plugin:window|minimize', {});`, []],
  ['arguments the caller builds', `invoke('start', args);`, []],
  ['a spread leaves what it adds to the caller', `invoke('write_to_terminal', { ...base, data });`, []],
  ['a name from a literal-typed parameter', `const start = (command: 'start' | 'list_all') => invoke(command, { connection, cols });`,
    ['calls.tsx:2: sends `connection` to `list_all`, which does not read it', 'calls.tsx:2: sends `cols` to `list_all`, which does not read it']],
  ['a command the back end does not have', `invoke('write_terminal', { sessionId, data });`, ['calls.tsx:2: calls `write_terminal`, which the back end does not have']],
  ['a renamed argument', `deps.invoke('write_to_terminal', { sessionID: id, data });`,
    ['calls.tsx:2: sends `sessionID` to `write_to_terminal`, which does not read it', 'calls.tsx:2: leaves out `sessionId`, which `write_to_terminal` requires']],
  ['a required argument left out', `invoke('start', { connection });`, ['calls.tsx:2: leaves out `cols`, which `start` requires']],
  ['a file pane command in both modes', `pane.command('list_directory', { path });`, []],
  ['a file pane command one mode lacks', `pane.command('write_to_terminal', { data });`,
    ['calls.tsx:2: calls `sftp_write_to_terminal`, which the back end does not have', 'calls.tsx:2: calls `local_write_to_terminal`, which the back end does not have']],
  ['a built-in the shell does not allow', `invoke('plugin:window|destroy', {});`, ['calls.tsx:2: calls `plugin:window|destroy`, which the shell does not allow']],
];

for (const [name, page, expected] of cases) {
  test(name, () => assert.deepEqual(check(page), expected));
}

test('the repository itself keeps the contract', () => {
  const problems = compare(
    backendCommands(path.join(root, 'src')),
    allowedBuiltins(fs.readFileSync(path.join(root, 'src/shell/app_context.cpp'), 'utf8')),
    pageCalls(path.join(root, 'frontend/src'), ts),
  );
  assert.deepEqual(problems, []);
});
