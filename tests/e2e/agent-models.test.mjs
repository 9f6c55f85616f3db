// AI models in the real window: a custom OpenAI-compatible endpoint, the account's cloud model, stop.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startAiEndpoints } from "../fixtures/ai-endpoints/server.mjs";
import { launchApp, secretLookup } from "./harness.mjs";
import {
  appOverrides,
  chooseModel,
  newChat,
  openAgentPanel,
  panelText,
  send,
  signIn,
  startAccount,
  tryFind,
  waitForPanelText,
} from "./agent-helpers.mjs";

const API_KEY = "sk-e2e-custom-key-7d1f";

describe("agent models", () => {
  let account, ai, local, app, driver;
  before(async () => {
    account = await startAccount();
    ai = await startAiEndpoints();
    local = await startAiEndpoints({ plain: true });
    app = await launchApp({ name: "agent-models", overrides: appOverrides(account) });
    driver = app.driver;
    await signIn(driver);
    await driver.click(await driver.find("button[aria-label='Local Terminal']"));
    await openAgentPanel(driver);
  });
  after(async () => {
    await app?.stop();
    await ai?.stop();
    await local?.stop();
    await account?.stop();
  });

  test("a saved custom OpenAI-compatible model streams its answer; its key is only in the Secret Service", async () => {
    await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='Select model']"));
    await driver.click(await driver.waitFor(() => driver.findByText("[role=menuitem]", "Add Model").catch(() => null)));
    const field = (placeholder) => driver.waitFor(() => tryFind(driver, `input[placeholder='${placeholder}']`));
    await driver.sendKeys(await field("For example: gpt-4.1 / claude-3-7-sonnet-latest"), "fake-gpt");
    await driver.sendKeys(await field("For example: deepseek-v4-pro"), "Fake GPT");
    await driver.sendKeys(await field("https://api.openai.com/v1"), `${ai.url}/v1/`);
    await driver.sendKeys(await field("Enter your API key"), API_KEY);
    await driver.click(await driver.findByText("button", "Save"));
    await driver.waitFor(async () => !(await tryFind(driver, "input[placeholder='Enter your API key']")));

    ai.script("fake-gpt", [{ text: "Hello from " }, { reasoning: "quick thought" }, { text: "the custom model." }]);
    await chooseModel(driver, "Fake GPT");
    await send(driver, "Say hello");
    await waitForPanelText(driver, "Hello from the custom model.");

    const [request] = ai.requests({ path: "/v1/chat/completions" });
    assert.equal(request.headers.authorization, `Bearer ${API_KEY}`);
    assert.equal(request.body.model, "fake-gpt");
    assert.equal(request.body.stream, true);
    assert.deepEqual(request.body.messages.at(-1), { role: "user", content: "Say hello" });
    // The account's token never goes to a user's endpoint, and the custom turn never goes to the account.
    assert.equal(account.requests({ path: "/api/v1/ai/chat/stream" }).length, 0);

    const storage = await driver.run(
      "done(Object.keys(localStorage).map((k) => k + '=' + localStorage.getItem(k)).join('\\n'))",
    );
    assert.ok(!storage.includes(API_KEY), "the key is not in local storage");
    const settings = JSON.parse(await driver.run("done(localStorage.getItem('vorla-settings'))"));
    const [model] = settings.state.agentCustomModels;
    assert.equal(model.apiKeyRef, `ai:${model.id}:api-key`);
    assert.equal(secretLookup(model.apiKeyRef), API_KEY);
  });

  test("a custom Anthropic-compatible model streams thinking and text with its own key headers", async () => {
    await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='Select model']"));
    await driver.click(await driver.waitFor(() => driver.findByText("[role=menuitem]", "Add Model").catch(() => null)));
    const field = (placeholder) => driver.waitFor(() => tryFind(driver, `input[placeholder='${placeholder}']`));
    await driver.run(
      "const select = document.querySelector('.agent-model-dialog select'); const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(select, 'anthropic'); select.dispatchEvent(new Event('change', { bubbles: true })); done(true);",
    );
    await driver.sendKeys(await field("For example: gpt-4.1 / claude-3-7-sonnet-latest"), "fake-sonnet");
    await driver.sendKeys(await field("For example: deepseek-v4-pro"), "Fake Sonnet");
    await driver.sendKeys(await field("https://api.openai.com/v1"), ai.url);
    await driver.sendKeys(await field("Enter your API key"), "sk-ant-e2e");
    await driver.click(await driver.findByText("button", "Save"));
    await driver.waitFor(async () => !(await tryFind(driver, "input[placeholder='Enter your API key']")));

    ai.script("fake-sonnet", [{ reasoning: "pondering" }, { text: "Anthropic-style answer." }]);
    await newChat(driver);
    await chooseModel(driver, "Fake Sonnet");
    await send(driver, "Hello Claude");
    await waitForPanelText(driver, "Anthropic-style answer.");
    const [request] = ai.requests({ path: "/v1/messages" });
    assert.equal(request.headers["x-api-key"], "sk-ant-e2e");
    assert.equal(request.headers["anthropic-version"], "2023-06-01");
    assert.equal(request.headers.authorization, undefined);
    assert.equal(request.body.max_tokens, 4096);
    assert.ok(request.body.system.startsWith("You are Vorla Agent"));
    assert.deepEqual(request.body.messages, [{ role: "user", content: "Hello Claude" }]);
  });

  test("a model server of the user's own on a plain http address answers", async () => {
    await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='Select model']"));
    await driver.click(await driver.waitFor(() => driver.findByText("[role=menuitem]", "Add Model").catch(() => null)));
    const field = (placeholder) => driver.waitFor(() => tryFind(driver, `input[placeholder='${placeholder}']`));
    await driver.sendKeys(await field("For example: gpt-4.1 / claude-3-7-sonnet-latest"), "local-llm");
    await driver.sendKeys(await field("For example: deepseek-v4-pro"), "Local LLM");
    await driver.sendKeys(await field("https://api.openai.com/v1"), `${local.url}/v1`);
    await driver.sendKeys(await field("Enter your API key"), "sk-local");
    await driver.click(await driver.findByText("button", "Save"));
    await driver.waitFor(async () => !(await tryFind(driver, "input[placeholder='Enter your API key']")));

    local.script("local-llm", [{ text: "Answered over plain http." }]);
    await newChat(driver);
    await chooseModel(driver, "Local LLM");
    await send(driver, "Hello local");
    await waitForPanelText(driver, "Answered over plain http.");
    const [request] = local.requests({ path: "/v1/chat/completions" });
    assert.ok(request, JSON.stringify(local.requests().map((r) => r.path)));
    assert.equal(request.headers.authorization, "Bearer sk-local");
    assert.ok(local.url.startsWith("http://"));
  });

  test("the cloud model streams reasoning and text", async () => {
    account.setAiScript("cloud-model-1", [
      { type: "reasoning", reasoning_text: "Weighing the options" },
      { type: "delta", text: "Cloud answer " },
      { type: "usage", remaining_balance_microyuan: 990000, remaining_balance_yuan: "0.99" },
      { type: "delta", text: "arrived." },
    ]);
    await newChat(driver);
    await chooseModel(driver, "Cloud Model");
    await send(driver, "Think first");
    await waitForPanelText(driver, "Cloud answer arrived.");
    const text = await panelText(driver);
    assert.ok(text.includes("思考过程"), "the reasoning section is there once the turn ended");
    await driver.click(await driver.findByText("[data-testid=agent-panel] button", "思考过程"));
    await waitForPanelText(driver, "Weighing the options");
    const [request] = account.requests({ path: "/api/v1/ai/chat/stream" });
    assert.equal(request.authorized, true);
    assert.equal(request.accept, "text/event-stream");
    assert.equal(request.body.model_id, "cloud-model-1");
    assert.equal(request.body.max_output_tokens, 4096);
  });

  test("stopping mid-stream keeps the text and shows Generation stopped", async () => {
    ai.script("fake-gpt", [{ text: "Partial answer" }, { hold: "stop-test" }, { text: " that never comes" }]);
    await newChat(driver);
    await chooseModel(driver, "Fake GPT");
    await send(driver, "Write a long essay");
    await waitForPanelText(driver, "Partial answer");
    await driver.click(await driver.find("[data-testid=agent-panel] button[aria-label='Stop']"));
    await waitForPanelText(driver, "Generation stopped");
    ai.release("stop-test");
    const text = await panelText(driver);
    assert.ok(text.includes("Partial answer"));
    assert.ok(!text.includes("that never comes"));
    // The stopped answer stays in the stored conversation.
    const history = await driver.run("done(localStorage.getItem('vorla-agent-history'))");
    assert.ok(history.includes("Partial answer"));
  });
});
