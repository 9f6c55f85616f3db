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

  // Runs an async script in the page; `body` sees `done(value)` and `args`.
  async run(body, ...args) {
    return this.request("POST", this.s("/execute/async"), {
      script: `const done = arguments[arguments.length - 1]; const args = Array.from(arguments).slice(0, -1);\n${body}`,
      args,
    });
  }

  // Invokes an IPC command from the page: {ok} or {error}.
  invoke(cmd, args = {}) {
    return this.run(
      `window.__VORLA_IPC__.invoke(args[0], args[1]).then((v) => done({ ok: v }), (e) => done({ error: e }));`,
      cmd, args);
  }

  async waitFor(fn, timeoutMs = 10000, stepMs = 100) {
    const until = Date.now() + timeoutMs;
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > until) throw new Error("timed out waiting");
      await new Promise((r) => setTimeout(r, stepMs));
    }
  }
}
