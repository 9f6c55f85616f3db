// A small WebDriver client over fetch for driving the real Vorla window.
export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body, timeoutMs = 30000) {
    const res = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${json.value && json.value.error}: ${json.value && json.value.message}`);
    return json.value;
  }

  async start(binary, args = []) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
    }, 60000);
    this.session = value.sessionId;
    return value;
  }

  async stop() {
    if (!this.session) return;
    try {
      await this.request("DELETE", `/session/${this.session}`, undefined, 15000);
    } catch {
      // the window may already be gone
    }
    this.session = null;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  title() { return this.request("GET", this.s("/title")); }
  url() { return this.request("GET", this.s("/url")); }
  rect() { return this.request("GET", this.s("/window/rect")); }
  navigate(url) { return this.request("POST", this.s("/url"), { url }); }

  async find(css) {
    const v = await this.request("POST", this.s("/element"), { using: "css selector", value: css });
    return Object.values(v)[0];
  }
  async findAll(css) {
    const v = await this.request("POST", this.s("/elements"), { using: "css selector", value: css });
    return v.map((e) => Object.values(e)[0]);
  }
  click(el) { return this.request("POST", this.s(`/element/${el}/click`), {}); }
  sendKeys(el, text) { return this.request("POST", this.s(`/element/${el}/value`), { text }); }
  clear(el) { return this.request("POST", this.s(`/element/${el}/clear`), {}); }
  // The first element matching `css` whose visible text contains `text`.
  async findByText(css, text) {
    const ref = await this.request("POST", this.s("/execute/sync"), {
      script: "return Array.from(document.querySelectorAll(arguments[0])).find((e) => (e.innerText || e.textContent || '').includes(arguments[1])) || null;",
      args: [css, text],
    });
    if (!ref) throw new Error(`no ${css} with text ${JSON.stringify(text)}`);
    return Object.values(ref)[0];
  }
  text(el) { return this.request("GET", this.s(`/element/${el}/text`)); }
  // A Home section's view loads with its first showing: waits until it has drawn.
  sectionShown(ms = 20000) {
    return this.waitFor(() => this.run("done((document.querySelector('.home-view-body')?.childElementCount ?? 0) > 0)"), ms);
  }
  // Pointer actions do not scroll by themselves: a row below the fold is "out of bounds".
  scrollIntoView(el) {
    return this.request("POST", this.s("/execute/sync"), {
      script: "arguments[0].scrollIntoView({ block: 'center', inline: 'nearest' }); return true;",
      args: [{ "element-6066-11e4-a52e-4f735466cecf": el }],
    });
  }
  async doubleClick(el) {
    await this.scrollIntoView(el);
    const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
    await this.request("POST", this.s("/actions"), {
      actions: [{
        type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": el }, x: 0, y: 0 }, ...click, ...click],
      }],
    });
    await this.request("DELETE", this.s("/actions"));
  }

  // Runs an async script in the page; `body` sees `done(value)` and `args`.
  async run(body, ...args) {
    return this.request("POST", this.s("/execute/async"), {
      script: `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);\n${body}`,
      args,
    });
  }

  // Writes local-storage entries ({key: text}) for the page's next start. The running page may
  // not overwrite them any more: its own start-up saves can still be on their way on a slow
  // machine and would replace what a test means to start with.
  async seedStorage(entries) {
    await this.run(`
      const keys = new Set(Object.keys(args[0]));
      for (const [key, value] of Object.entries(args[0])) localStorage.setItem(key, value);
      const set = Storage.prototype.setItem;
      const remove = Storage.prototype.removeItem;
      Storage.prototype.setItem = function (key, value) { if (!keys.has(key)) set.call(this, key, value); };
      Storage.prototype.removeItem = function (key) { if (!keys.has(key)) remove.call(this, key); };
      done(true);`, entries);
  }

  // Runs `body` in the page (it must not call done), reloads the page and waits until the new
  // page's app shows `readyCss` (the document's frame, drawn before the app, is gone). Calls that
  // meet the unload fail; they only mean "not yet".
  async reloadAfter(body, readyCss, ...args) {
    await this.run(`${body}\nwindow.__vorlaBeforeReload = true; setTimeout(() => location.reload(), 0); done(true);`, ...args);
    await this.waitFor(async () => {
      try {
        return await this.run("done(!window.__vorlaBeforeReload && document.readyState === 'complete' && !document.querySelector('.boot-frame') && !!document.querySelector(args[0]))", readyCss);
      } catch {
        return false;
      }
    }, 30000);
  }

  // Invokes an IPC command from the page: {ok} or {error}.
  invoke(cmd, args = {}) {
    return this.run(
      `window.__VORLA_IPC__.invoke(args[0], args[1]).then((v) => done({ ok: v }), (e) => done({ error: e }));`,
      cmd, args);
  }

  // What the page shows, for failure messages; never throws.
  async pageText() {
    try {
      return await this.run("done((document.body ? document.body.innerText : '').slice(0, 1500))");
    } catch (e) {
      return `(unreadable: ${e.message})`;
    }
  }

  // A busy machine can split a double-click into two clicks: tries again while nothing changed.
  // `find` gives the element, `expectation` what the double-click brings; returns its value.
  async doubleClickUntil(find, expectation, ms = 20000) {
    for (let attempt = 0; attempt < 3; attempt++) {
      await this.doubleClick(await find());
      const result = await this.waitFor(expectation, ms).catch(() => null);
      if (result) return result;
    }
    throw new Error(`a double-click changed nothing\n--- the page said ---\n${await this.pageText()}`);
  }

  async waitFor(fn, timeoutMs = 20000, stepMs = 100) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > until) throw new Error(`timed out waiting\n--- the page said ---\n${await this.pageText()}`);
      await new Promise((r) => setTimeout(r, stepMs));
    }
  }
}
