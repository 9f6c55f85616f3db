#pragma once

namespace vorla::shell {

// Injected at document start into the top frame of our own page only. It defines
// window.__VORLA_IPC__, the page's one way to reach the native side:
//   invoke(cmd, args)      -> Promise of the JSON result; rejects with the plain error text
//   invokeBytes(cmd, args, bytes) -> the same with the bytes as the `data` argument, carried
//                             as a request body (for the commands that take bytes)
//   invokeFile(cmd, args, file) -> the same with a picked or dropped file as the body's one
//                             form part, which WebKit carries by its path (upload_staging_file)
//   canSendFile(file)      -> whether invokeFile takes that file: one the user picked or dropped
//   listen(event, handler) -> unlisten function; handler gets {event, payload}
//   channel(onmessage)     -> {id, toJSON()}: pass it as an argument, native calls back
//                             __channel(id, message) for each message
//   outputWritten(sessionId, units) -> reports how much of a terminal session's output the
//                             page has written (UTF-16 units), so the shell can hold back a
//                             session's reader while the page falls behind; 0 announces
//                             that the page will report for that session
//   __emit(event, json) / __output(sessionId, data) / __channel(id, json) /
//   __reply(page, call, ok, text): called by the native side; __output hands a chunk of
//                             terminal output to the "terminal-output" listeners as its own
//                             string, with no JSON to write or parse
// It also sends links that open a new window (or are clicked with Ctrl/Shift) to the opener,
// and makes elements marked data-vorla-drag-region move the window (double-click toggles
// maximise).
inline constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__VORLA_IPC__ || window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!handler) return;
  const flow = window.webkit.messageHandlers.flow;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  // Answers come back through __reply, keyed by this page's token and a call id, so an
  // answer meant for an earlier page (before a reload) is never taken for one of ours.
  const calls = new Map();
  let nextCall = 1;
  const pageToken = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join("-");
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.fn({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  // The files the user picked or dropped (events from WebKit, not the page's own), seen before
  // the page's handlers: WebKit carries those by their paths. A File made in the page has none;
  // as a body it would reach the window as a reference it cannot read.
  const picked = new WeakSet();
  const remember = (e, files) => { if (e.isTrusted && files) for (const f of Array.from(files)) picked.add(f); };
  window.addEventListener("change", (e) => {
    if (e.target instanceof HTMLInputElement && e.target.type === "file") remember(e, e.target.files);
  }, true);
  window.addEventListener("drop", (e) => remember(e, e.dataTransfer && e.dataTransfer.files), true);
  const errorText = (e) => (e && typeof e === "object" && "message" in e) ? String(e.message) : String(e);
  // A request's text goes out through `send`; its answer comes back through __reply. A send
  // that fails rejects the call, unless its answer came first.
  const request = (cmd, args, send) => {
    const call = nextCall++;
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, call, page: pageToken });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return new Promise((resolve, reject) => {
      calls.set(call, { resolve, reject });
      send(text).catch((e) => { if (calls.delete(call)) reject(errorText(e)); });
    });
  };
  const ipc = {
    invoke(cmd, args) {
      return request(cmd, args, (text) => handler.postMessage(text));
    },
    // The same with `bytes` (an ArrayBuffer or a typed array) as the `data` argument, sent as
    // the body of a POST to the page's own scheme; for the commands that take bytes.
    invokeBytes(cmd, args, bytes) {
      // Any other body (a Blob) would reach the window as a reference it cannot read.
      if (!(bytes instanceof ArrayBuffer) && !ArrayBuffer.isView(bytes)) return Promise.reject("invalid request");
      return request(cmd, args, (text) =>
        fetch("vorla://localhost/__ipc-bytes?request=" + encodeURIComponent(text), { method: "POST", body: bytes })
          .then((r) => { if (!r.ok) throw new Error("request refused"); }));
    },
    canSendFile(file) {
      return picked.has(file);
    },
    invokeFile(cmd, args, file) {
      if (!picked.has(file)) return Promise.reject("invalid request");
      const form = new FormData();
      form.append("file", file);
      return request(cmd, args, (text) =>
        fetch("vorla://localhost/__ipc-bytes?request=" + encodeURIComponent(text), { method: "POST", body: form })
          .then((r) => { if (!r.ok) throw new Error("request refused"); }));
    },
    listen(event, fn) {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      const entry = { fn };
      listeners.get(key).add(entry);
      return () => { const set = listeners.get(key); if (set) set.delete(entry); };
    },
    channel(onmessage) {
      const id = nextChannel++;
      channels.set(id, onmessage);
      return { id, toJSON() { return "__CHANNEL__:" + id; }, close() { channels.delete(id); } };
    },
    outputWritten(sessionId, units) {
      if (flow && units >= 0) flow.postMessage(String(sessionId) + "\n" + String(Math.floor(units)));
    },
    __emit(event, json) {
      if (listeners.has(event)) dispatch(event, JSON.parse(json));
    },
    __output(sessionId, data) {
      dispatch("terminal-output", { sessionId, data });
    },
    __reply(page, call, ok, text) {
      if (page !== pageToken) return;
      const pending = calls.get(call);
      if (!pending) return;
      calls.delete(call);
      if (!ok) return pending.reject(String(text));
      try {
        pending.resolve(text === "" ? null : JSON.parse(text));
      } catch (e) {
        pending.reject(errorText(e));
      }
    },
    __channel(id, json) {
      const fn = channels.get(id);
      if (fn) { try { fn(JSON.parse(json)); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, "__VORLA_IPC__", { value: Object.freeze(ipc), writable: false, configurable: false });

  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const el = e.target instanceof Element ? e.target.closest("[data-vorla-drag-region]") : null;
    if (!el || el.getAttribute("data-vorla-drag-region") === "false") return;
    // Only the region itself, not buttons or inputs inside it.
    if (e.target !== el && e.target.closest("button, a, input, select, textarea, [role=button]")) return;
    e.preventDefault();
    const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    ipc.invoke(cmd, {}).catch((err) => console.error(err));
  });

  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const path = typeof e.composedPath === "function" ? e.composedPath() : [];
    const link = path.find((el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement);
    if (!link) return;
    const href = link instanceof SVGAElement ? link.href.baseVal : link.href;
    if (!href) return;
    const target = link.getAttribute("target");
    if (target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(href, window.location.href); } catch (_) { return; }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    ipc.invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();)JS";

}  // namespace vorla::shell
