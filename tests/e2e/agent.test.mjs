// The agent in the real window: commands in its own terminal (local and SSH), approvals, the result notes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import path from "node:path";
import { makeCertificate } from "../fixtures/account-service/server.mjs";
import { hostRecord, launchApp, seedHosts, startPeers, WORK_DIR } from "./harness.mjs";
import {
  appOverrides,
  chooseModel,
  newChat,
  notesOf,
  openAgentPanel,
  panelText,
  queueCloudAnswers,
  send,
  signIn,
  startAccount,
  tryFind,
  waitForPanelText,
} from "./agent-helpers.mjs";

const MODEL = "cloud-model-1";
const command = (text, confirm) =>
  `<vorla-command>${JSON.stringify({ command: text, require_confirmation: confirm })}</vorla-command>`;
const answer = (text) => [{ type: "delta", text }];
const chatRequests = (account) => account.requests({ path: "/api/v1/ai/chat/stream" });

/** ssh clients of terminal sessions (-tt) to the test sshd. */
function sshSessions(port) {
  const out = execFileSync("ps", ["-eo", "args="], { encoding: "utf8" });
  return out.split("\n").filter((line) => /(^|\/)ssh /.test(line) && line.includes(" -tt") && line.includes(String(port))).length;
}

describe("agent", () => {
  let account, peers, app, driver;
  before(async () => {
    account = await startAccount();
    peers = await startPeers();
    app = await launchApp({ name: "agent", env: peers.env, overrides: appOverrides(account) });
    driver = app.driver;
    await signIn(driver);
  });
  after(async () => {
    await app?.stop();
    await peers?.stop();
    await account?.stop();
  });

  test("a local tab: pwd runs unasked and its result goes back; rm waits for 执行", async () => {
    const marker = path.join(WORK_DIR, "agent-e2e-marker");
    writeFileSync(marker, "x");
    queueCloudAnswers(account, MODEL, [
      answer(`Let me look. ${command("pwd", false)}`),
      answer(`Now the clean-up. ${command(`rm -f ${marker}`, true)}`),
      answer("All clean."),
    ]);
    await driver.click(await driver.find("button[aria-label='Local Terminal']"));
    await openAgentPanel(driver);
    await chooseModel(driver, "Cloud Model");
    await send(driver, "Where am I?");
    await waitForPanelText(driver, "Now the clean-up.", 30000);

    const [first, second] = chatRequests(account);
    assert.deepEqual(notesOf(first), []);
    assert.match(notesOf(second)[0], /^Agent command execution result:\n- Command: pwd\n- Exit code: 0\n- Output:\n\/\S*/);
    assert.ok((await panelText(driver)).includes("命令已完成，退出码 0"));

    // The rm proposal asks first: nothing ran yet.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.ok(existsSync(marker), "rm did not run unasked");
    assert.equal(chatRequests(account).length, 2);
    await driver.click(await driver.findByText("[data-testid=agent-panel] [data-card=command] button", "执行"));
    await waitForPanelText(driver, "All clean.", 30000);
    assert.ok(!existsSync(marker), "rm ran after the approval");
    const third = chatRequests(account)[2];
    assert.match(notesOf(third).at(-1), new RegExp(`- Command: rm -f ${marker.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}\\n- Exit code: 0\\n- Output:\\n\\(empty output\\)`));
    await driver.click(await driver.find("button[aria-label='Local Terminal ×']"));
    rmSync(marker, { force: true });
  });

  test("a hostile answer: its images load nothing, hidden characters show, odd commands wait for a click", async () => {
    // Whatever asks this server for anything is a leak.
    const hits = [];
    const leak = https.createServer(makeCertificate(), (req, res) => {
      hits.push(req.url);
      res.writeHead(200, { "content-type": "image/png" });
      res.end();
    });
    await new Promise((resolve) => leak.listen(0, "127.0.0.1", resolve));
    const url = `https://127.0.0.1:${leak.address().port}/leak?secret=s3cr3t`;
    try {
      account.clearRequests();
      queueCloudAnswers(account, MODEL, [
        answer(`Chart: ![chart](${url}) and ![ref][r]\n\n| a |\n|---|\n| ![cell](${url}&cell) |\n\n[r]: ${url}&ref\n\n` +
          `${command("ls\u2028touch /tmp/agent-e2e-hidden", false)} ${command("ls '", false)}`),
      ]);
      await driver.click(await driver.find("button[aria-label='Local Terminal']"));
      await openAgentPanel(driver);
      await newChat(driver);
      await chooseModel(driver, "Cloud Model");
      await send(driver, "Show me");
      await waitForPanelText(driver, "Chart:", 30000);
      const seen = await driver.run(`
        const panel = document.querySelector('[data-testid=agent-panel]');
        done({
          images: panel.querySelectorAll('img[src*="leak"], [srcset*="leak"]').length,
          links: Array.from(panel.querySelectorAll('a[href*="leak"]')).map((a) => a.textContent),
          cards: Array.from(panel.querySelectorAll('[data-card=command]')).map((c) => ({
            text: c.querySelector('.agent-card-command')?.textContent,
            run: Array.from(c.querySelectorAll('button')).some((b) => b.textContent.trim() === '执行'),
          })),
        });`);
      assert.equal(seen.images, 0);
      assert.deepEqual(seen.links, ["chart", "ref", "cell"]);
      // Neither command runs by itself, and the card shows what the shell would get.
      assert.deepEqual(seen.cards, [
        { text: "ls\\u2028touch /tmp/agent-e2e-hidden", run: true },
        { text: "ls '", run: true },
      ]);
      assert.deepEqual(hits, []);
      assert.equal(chatRequests(account).length, 1);
      assert.ok(!existsSync("/tmp/agent-e2e-hidden"));
    } finally {
      leak.close();
      await driver.click(await driver.find("button[aria-label='Local Terminal ×']")).catch(() => {});
    }
  });

  test("an SSH tab: output and status are captured; leaving the tab ends the agent terminal", async () => {
    const { sshd } = peers;
    const host = hostRecord({
      id: "11111111-2222-4333-8444-555555555555",
      name: "agent-sshd",
      port: sshd.port,
      username: sshd.user,
      authMethod: "key",
      privateKey: sshd.keyPath,
    });
    await seedHosts(driver, [host]);
    await app.restart();
    driver = app.driver;
    await driver.waitFor(() => tryFind(driver, "button[aria-label='agent-user']"), 30000);
    await driver.doubleClick(await driver.waitFor(() => tryFind(driver, "li[aria-label='agent-sshd']"), 30000));
    await openAgentPanel(driver);
    account.clearRequests();
    queueCloudAnswers(account, MODEL, [
      answer(`Printing two lines. ${command("printf 'a\\nb\\n'", false)}`),
      answer(`Now a failure. ${command("false", false)}`),
      answer("Both done."),
    ]);
    await newChat(driver);
    await chooseModel(driver, "Cloud Model");
    await send(driver, "Try two commands");
    await waitForPanelText(driver, "Printing two lines.", 30000);
    await driver.click(await driver.findByText("[data-testid=agent-panel] [data-card=command] button", "执行"));
    await waitForPanelText(driver, "Now a failure.", 60000);
    assert.match(notesOf(chatRequests(account)[1]).at(-1), /- Command: printf 'a\\nb\\n'\n- Exit code: 0\n- Output:\na\nb\nUse this result/);

    // The agent terminal box shows the command and its output, and so does the bottom panel's agent page.
    const box = await panelText(driver);
    assert.ok(box.includes("Agent 自己的终端"));
    assert.ok(box.includes("$ printf 'a\\nb\\n'"));
    const bottom = await tryFind(driver, "button[aria-label='显示底部窗口']");
    if (bottom) await driver.click(bottom);
    await driver.click(await driver.waitFor(() => driver.findByText("[data-panel=bottom] button", "终端").catch(() => null)));
    const monitorText = () => driver.run("done(document.querySelector('[data-panel=bottom] .agent-monitor')?.innerText ?? '')");
    await driver.waitFor(async () => /\$ printf 'a\\nb\\n'\s+a\nb/.test(await monitorText()));
    // Back to the performance page with the panel hidden: the sub-terminal and the probe end.
    await driver.click(await driver.findByText("[data-panel=bottom] button", "性能"));
    await driver.click(await driver.find("button[aria-label='隐藏底部窗口']"));

    await driver.click(await driver.findByText("[data-testid=agent-panel] [data-card=command] button", "执行"));
    await waitForPanelText(driver, "Both done.", 60000);
    assert.match(notesOf(chatRequests(account)[2]).at(-1), /- Command: false\n- Exit code: 1\n- Output:\n\(empty output\)/);
    assert.ok((await panelText(driver)).includes("命令已完成，退出码 1"));

    // The user's tab and the agent's own session are both open; leaving the tab ends only the agent's.
    await driver.waitFor(() => sshSessions(sshd.port) === 2, 15000);
    await driver.click(await driver.find("[role=tab][title='Home']"));
    await driver.waitFor(() => sshSessions(sshd.port) === 1, 15000);
  });
});
