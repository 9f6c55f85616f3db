// Steps the agent end-to-end tests share: sign-in, opening the panel, sending a message.
import { startAccountService } from "../fixtures/account-service/server.mjs";

export const ENTER = "\uE007";

export async function startAccount() {
  const account = await startAccountService({ tls: true });
  const user = account.addUser({ username: "agent-user", email: "agent@example.test" });
  account.approveAs(user.id);
  return account;
}

export function appOverrides(account) {
  return { ignoreTlsErrors: true, page: { accountBaseUrl: account.url, openerFetch: true } };
}

/** Answers one model's chat requests with these scripts in turn (the last repeats). */
export function queueCloudAnswers(account, modelId, scripts) {
  const queue = [...scripts];
  account.setAiScript(modelId, {
    [Symbol.iterator]: () => (queue.length > 1 ? queue.shift() : queue[0])[Symbol.iterator](),
  });
}

export const pageText = (driver) => driver.run("done(document.body.innerText)");

export async function waitForText(driver, text, timeoutMs = 20000) {
  await driver.waitFor(async () => (await pageText(driver)).includes(text), timeoutMs);
}

export async function tryFind(driver, css) {
  try {
    return await driver.find(css);
  } catch {
    return null;
  }
}

export async function signIn(driver) {
  await driver.click(await driver.waitFor(() => tryFind(driver, "button[aria-label='Not signed in']"), 30000));
  await driver.click(await driver.waitFor(() => driver.findByText("button", "Sign In").catch(() => null)));
  await driver.waitFor(() => tryFind(driver, "button[aria-label='agent-user']"), 30000);
  // The dialog closes a moment after the success.
  await driver.waitFor(async () => !(await tryFind(driver, "[role=dialog]")), 10000);
}

export async function openAgentPanel(driver) {
  // The panel's visibility is a stored setting: it may already be shown.
  const toggle = await driver.waitFor(
    async () => (await tryFind(driver, "button[aria-label='显示 Agent 面板']")) ?? ((await tryFind(driver, "button[aria-label='隐藏 Agent 面板']")) && "shown"),
    30000,
  );
  if (toggle !== "shown") await driver.click(toggle);
  await driver.waitFor(() => tryFind(driver, "[data-testid=agent-panel] textarea:not([disabled])"), 30000);
}

const modelButtonText = (driver) =>
  driver.run("done(document.querySelector(\"[data-testid=agent-panel] button[aria-label='Select model']\")?.textContent ?? '')");

export async function chooseModel(driver, name) {
  // A press that lands while the panel is still laying out opens nothing: press again.
  let item = null;
  for (let i = 0; i < 3 && !item; i++) {
    await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='Select model']"));
    item = await driver.waitFor(() => driver.findByText("[role=menuitem]", name).catch(() => null), 8000).catch(() => null);
  }
  if (!item) throw new Error(`no model menu item ${name}\n--- the page said ---\n${await driver.pageText()}`);
  await driver.click(item);
  await driver.waitFor(async () => (await modelButtonText(driver)).includes(name));
}

export async function send(driver, text) {
  const input = await driver.find("[data-testid=agent-panel] textarea");
  await driver.sendKeys(input, text);
  await driver.sendKeys(input, ENTER);
}

export async function newChat(driver) {
  await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='New chat']"));
}

export const panelText = (driver) =>
  driver.run("done(document.querySelector('[data-testid=agent-panel]')?.innerText ?? '')");

export async function waitForPanelText(driver, text, timeoutMs = 20000) {
  await driver.waitFor(async () => (await panelText(driver)).includes(text), timeoutMs);
}

/** The system notes of one recorded chat-stream request (after the prompt). */
export function notesOf(request) {
  return (request.body?.messages ?? []).filter((m) => m.role === "system").slice(1).map((m) => m.content);
}
