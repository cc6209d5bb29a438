/*
 * Builds the two JavaScript texts that join a document to vthost, one for the page's own world and
 * one for an isolated world. Each is a constant function expression, to which the C++ functions
 * append a call with a JSON object of settings, so the constants hold no names that belong to one
 * run. In the page, creations, calls and those property accesses that need the control go out
 * through exchange and block until answered, while messages from vthost enter through the receiver
 * and are handled in order. Both directions meet in the map named objects, keyed by ids the page
 * hands out from 1 upward.
 */
#include "page/BridgeScript.h"

#include <nlohmann/json.hpp>

namespace vthost::page {

namespace {

// Page side of the bridge, in the document's own world. Calls go to vthost
// as synchronous requests (see exchange); other messages go as JSON texts
// in events on the document that only the bridge's isolated world (kRelay)
// listens for. vthost delivers events and pictures by calling the receiver
// with a list of messages, in the order things happened, once the page's
// script has returned. A document whose own origin, or any of whose
// ancestors' origins, is not trusted gets nothing (vthost checks the same
// from its own records).
const char kScript[] = R"JS(
(function (cfg) {
  'use strict';
  const own = globalThis.origin;  // "null" in a sandboxed document
  const ancestors = location.ancestorOrigins ? Array.from(location.ancestorOrigins) : [];
  if (!cfg.trusted.includes(own) || !ancestors.every((o) => cfg.trusted.includes(o))) return;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent, stringify = JSON.stringify, doc = document;
  const post = (m) => { dispatch.call(doc, new Custom(cfg.channel, { detail: stringify(m) })); };
  const objects = new Map();
  const scriptsFor = [];
  let nextObject = 1;

  // Calls go to vthost as synchronous requests to the bridge host, which
  // vthost answers itself (the browser pauses them and never lets them
  // reach a network). The page's script waits for each answer, so calls,
  // assignments and creations take effect in the order they are made.
  const XHR = XMLHttpRequest;
  const xhrOpen = XHR.prototype.open, xhrSend = XHR.prototype.send;
  const xhrStatus = Object.getOwnPropertyDescriptor(XHR.prototype, 'status').get;
  const xhrText = Object.getOwnPropertyDescriptor(XHR.prototype, 'responseText').get;
  const parse = JSON.parse;
  const bridgeBase = (String(own).startsWith('https:') ? 'https://' : 'http://') + cfg.blobHost + '/';
  const lost = { code: -2147467259, hex: '0x80004005', message: 'vthost did not answer the call' };

  function request(method, path, body) {
    const x = new XHR();
    xhrOpen.call(x, method, bridgeBase + path, false);
    try { xhrSend.call(x, body); } catch (e) { return null; }
    return xhrStatus.call(x) === 200 ? xhrText.call(x) : null;
  }

  // Long strings of an answer are fetched the same way, piece by piece,
  // each decoded as the charset its Content-Type names.
  function fetchedSync(v) {
    if (v === null || typeof v !== 'object') return v;
    if (Array.isArray(v.$blob)) {
      const parts = v.$blob.map((token) => request('GET', token, null));
      if (parts.includes(null)) throw new Error('vthost: a long string did not arrive');
      return parts.join('');
    }
    for (const k of Object.keys(v)) v[k] = fetchedSync(v[k]);
    return v;
  }

  function exchange(m) {
    const text = request('POST', 'sync', stringify(m));
    if (text === null) throw errorOf(lost);
    return fetchedSync(parse(text));
  }

  function report(e) {
    try { reportError(e); } catch (_) { console.error(e); }
  }

  function makeState(target, element) {
    const s = { id: nextObject++, target, element, desc: null, props: {}, handlers: {}, img: null };
    s.ready = new Promise((resolve, reject) => { s.resolve = resolve; s.reject = reject; });
    s.ready.catch(() => {});
    objects.set(s.id, s);
    return s;
  }

  function holderArg(a) {
    if (a !== null && typeof a === 'object' && !Array.isArray(a) && 'value' in a)
      return { $ref: true, value: a.value === undefined ? null : a.value };
    return a === undefined ? null : a;
  }

  function takeProps(s, props) {
    for (const [k, v] of Object.entries(props || {})) s.props[k] = v;
  }

  function errorOf(e) {
    const err = new Error(e.message);
    err.code = e.code;
    err.hex = e.hex;
    return err;
  }

  // Creates the control, within the caller's turn.
  function create(s, m) {
    const r = exchange(m);
    if (!r.ok) {
      console.error('vthost: ' + r.error.message);
      s.failed = errorOf(r.error);
      s.reject(s.failed);
      return false;
    }
    s.desc = r.desc;
    takeProps(s, r.props);
    s.resolve(s.element || true);
    return true;
  }

  // A method call: its value, with by-reference holders filled first and
  // the object's property values as they are after the call.
  function call(s, name, args) {
    if (s.failed) throw s.failed;
    const r = exchange({ t: 'call', obj: s.id, name, args: args.map(holderArg) });
    takeProps(s, r.props);
    for (const [i, v] of Object.entries(r.refs || {})) {
      const hld = args[Number(i)];
      if (hld !== null && typeof hld === 'object') hld.value = v;
    }
    if (!r.ok) throw errorOf(r.error);
    return r.value;
  }

  // The Promise form of a call, for pages written for it: the same call,
  // its outcome as a Promise.
  function callAsync(s, name, args) {
    try { return Promise.resolve(call(s, name, args)); } catch (e) { return Promise.reject(e); }
  }
  function asyncFace(s) {
    return new Proxy({}, { get: (t, name) => (typeof name === 'string' && name !== 'then')
      ? (...a) => callAsync(s, name, a) : undefined });
  }

  // A property the page may assign reads from the copy every answer
  // brings; a read-only one is asked for each time, as the control alone
  // changes it.
  function get(s, name) {
    const p = s.desc.properties[name];
    if (!p || !p.readOnly) return s.props[name];
    const r = exchange({ t: 'get', obj: s.id, name });
    if (!r.ok) throw errorOf(r.error);
    return r.value;
  }

  function put(s, name, value) {
    if (s.failed) throw s.failed;
    const r = exchange({ t: 'put', obj: s.id, name, value: value === undefined ? null : value });
    takeProps(s, r.props);
    if (!r.ok) throw errorOf(r.error);
  }

  function fire(s, name, args) {
    const names = (s.desc && s.desc.events[name]) || [];
    const detail = {};
    names.forEach((n, i) => { detail[n] = args[i]; });
    const ev = new CustomEvent(name, { detail });
    try { s.target.dispatchEvent(ev); } catch (e) { report(e); }
    const h = s.handlers[name];
    if (typeof h === 'function') { try { h.call(s.target, ev); } catch (e) { report(e); } }
    const id = s.element ? s.element.id : '';
    if (!id) return;
    for (const f of scriptsFor) {
      if (f.forId !== id || f.event !== name) continue;
      try {
        if (!f.fn) f.fn = new Function(...f.params, f.text);
        f.fn.apply(s.target, args);
      } catch (e) { report(e); }
    }
  }

  function isEvent(s, name) { return s.desc && Object.prototype.hasOwnProperty.call(s.desc.events, name); }

  // ActiveXObject: a proxy whose members come from the control's type
  // library; the control is made before the constructor returns, and a
  // ProgID that gives none throws, with why.
  function ActiveXObject(progId) {
    if (!new.target) throw new TypeError("ActiveXObject must be called with new");
    const target = new EventTarget();
    const s = makeState(target, null);
    if (!create(s, { t: 'create', obj: s.id, progid: String(progId), face: false })) throw s.failed;
    return new Proxy(target, {
      get(t, name) {
        if (typeof name !== 'string') return Reflect.get(t, name);
        if (name === 'then') return undefined;
        if (name === 'ready') return s.ready;
        if (name === 'async') return asyncFace(s);
        if (name === 'addEventListener' || name === 'removeEventListener' || name === 'dispatchEvent')
          return t[name].bind(t);
        if (Object.prototype.hasOwnProperty.call(s.desc.properties, name)) return get(s, name);
        if (s.desc.methods.includes(name)) return (...a) => call(s, name, a);
        if (name.startsWith('on') && isEvent(s, name.slice(2))) return s.handlers[name.slice(2)] || null;
        return undefined;
      },
      set(t, name, value) {
        if (typeof name === 'string' && name.startsWith('on') && isEvent(s, name.slice(2))) {
          s.handlers[name.slice(2)] = value;
          return true;
        }
        if (typeof name === 'string') { put(s, name, value); return true; }
        return Reflect.set(t, name, value);
      },
    });
  }
  Object.defineProperty(globalThis, 'ActiveXObject', { value: ActiveXObject, writable: false, configurable: false });

  function defineMembers(s) {
    const el = s.element;
    for (const name of Object.keys(s.desc.properties))
      Object.defineProperty(el, name, { configurable: true, get: () => get(s, name),
                                        set: (v) => put(s, name, v) });
    for (const name of s.desc.methods)
      Object.defineProperty(el, name, { configurable: true, value: (...a) => call(s, name, a) });
    for (const name of Object.keys(s.desc.events))
      Object.defineProperty(el, 'on' + name, { configurable: true, get: () => s.handlers[name] || null,
                                               set: (v) => { s.handlers[name] = v; } });
  }

  const seen = new WeakSet();
  function paramsOf(el) {
    const out = {};
    for (const p of el.children)
      if (p.localName === 'param' && p.getAttribute('name') !== null) {
        seen.add(p);
        out[p.getAttribute('name')] = p.getAttribute('value') || '';
      }
    return out;
  }

  function takeObject(el) {
    seen.add(el);
    const classid = (el.getAttribute('classid') || '').trim();
    const m = /^clsid:\{?([0-9a-fA-F-]{36})\}?$/.exec(classid);
    const s = makeState(el, el);
    Object.defineProperty(el, 'ready', { configurable: true, value: s.ready });
    Object.defineProperty(el, 'async', { configurable: true, value: asyncFace(s) });
    const w = parseInt(el.getAttribute('width') || '0', 10) || 0;
    const h = parseInt(el.getAttribute('height') || '0', 10) || 0;
    if (!m) {
      objects.delete(s.id);
      const e = { code: -2147221005, hex: '0x800401F3', message: 'not a class ID: ' + classid };
      console.error('vthost: <object classid="' + classid + '"> stays inert: ' + e.message);
      s.failed = errorOf(e);
      s.reject(s.failed);
      return;
    }
    if (w > 0 && h > 0) {
      s.img = document.createElement('img');
      s.img.width = w; s.img.height = h;
      s.img.alt = '';
      s.img.style.cssText = 'display:block;width:' + w + 'px;height:' + h + 'px;border:0';
      el.appendChild(s.img);
      el.style.display = el.style.display || 'inline-block';
    }
    if (create(s, { t: 'create', obj: s.id, clsid: '{' + m[1] + '}', face: !!s.img, width: w, height: h,
                    elementId: el.id || '', params: paramsOf(el) }))
      defineMembers(s);
  }

  // An <object> element's members exist once its control is made: a name
  // an element not taken yet does not have (one just parsed, or written
  // by script) takes it first, within the read or assignment.
  const objectProto = HTMLObjectElement.prototype;
  const above = Object.getPrototypeOf(objectProto);
  const untaken = (el) => el instanceof HTMLObjectElement && !seen.has(el) && el.hasAttribute('classid');
  Object.setPrototypeOf(objectProto, new Proxy(above, {
    get(t, name, receiver) {
      if (typeof name === 'string' && !(name in t) && untaken(receiver)) {
        takeObject(receiver);
        return Reflect.get(receiver, name);
      }
      return Reflect.get(t, name, receiver);
    },
    set(t, name, value, receiver) {
      if (typeof name === 'string' && !(name in t) && untaken(receiver)) {
        takeObject(receiver);
        if (Object.getOwnPropertyDescriptor(receiver, name)) return Reflect.set(receiver, name, value);
      }
      return Reflect.set(t, name, value, receiver);
    },
  }));

  function takeScriptFor(el) {
    seen.add(el);
    const forId = el.getAttribute('for');
    const event = el.getAttribute('event');
    if (!forId || !event || forId.toLowerCase() === 'window') return;
    const m = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*$/.exec(event);
    if (!m) return;
    const params = (m[2] || '').split(',').map((x) => x.trim()).filter((x) => x);
    scriptsFor.push({ forId, event: m[1], params, text: el.text, fn: null });
  }

  function scan(root) {
    if (!root.querySelectorAll) return;
    for (const el of root.querySelectorAll('object[classid], script[for][event], param')) {
      if (seen.has(el)) continue;
      if (el.localName === 'object') takeObject(el);
      else if (el.localName === 'script') takeScriptFor(el);
      else {
        // A <param> parsed after its <object> was taken.
        seen.add(el);
        const parent = el.parentElement;
        for (const s of objects.values())
          if (s.element === parent && s.desc && el.getAttribute('name') !== null)
            try { put(s, el.getAttribute('name'), el.getAttribute('value') || ''); } catch (e) { report(e); }
      }
    }
  }
  new MutationObserver(() => scan(document)).observe(document, { childList: true, subtree: true });
  document.addEventListener('DOMContentLoaded', () => scan(document));

  // vthost closes the page itself, after a last picture when one is asked for.
  window.close = function () { post({ t: 'close' }); };

  // Long strings are fetched from vthost (which answers for that host
  // without any network) piece by piece, each as the bytes of the charset
  // its Content-Type names, and each decoded as it arrives, while the next
  // is on its way; messages are handled strictly in order, each after the
  // strings of the ones before it have arrived.
  const fetchNative = fetch.bind(globalThis);
  const decoders = {
    'windows-1252': new TextDecoder('windows-1252'),
    'utf-16le': new TextDecoder('utf-16le', { ignoreBOM: true }),
  };
  async function piece(token) {
    const r = await fetchNative(location.protocol + '//' + cfg.blobHost + '/' + token, { cache: 'no-store' });
    const type = /charset=([\w-]+)/.exec(r.headers.get('content-type') || '');
    const decoder = type && Object.prototype.hasOwnProperty.call(decoders, type[1]) ? decoders[type[1]] : null;
    if (!r.ok || !decoder) throw new Error('vthost: a long string did not arrive (' + r.status + ')');
    return decoder.decode(await r.arrayBuffer());
  }
  async function fetched(v) {
    if (v === null || typeof v !== 'object') return v;
    if (Array.isArray(v.$blob)) return (await Promise.all(v.$blob.map(piece))).join('');
    for (const k of Object.keys(v)) v[k] = await fetched(v[k]);
    return v;
  }

  let chain = Promise.resolve();
  function deliver(list) {
    chain = chain.then(() => handle(list)).catch(report);
  }

  async function handle(list) {
    for (let m of list) {
      if (m.$blobs) m = await fetched(m);
      const s = objects.get(m.obj);
      switch (m.t) {
        case 'event':
          if (s) fire(s, m.name, m.args);
          break;
        case 'face':
          if (s && s.img) s.img.src = m.png;
          break;
        case 'console':
          console[m.level === 'error' ? 'error' : 'log']('vthost: ' + m.text);
          break;
      }
    }
  }
  Object.defineProperty(globalThis, cfg.receiver, { value: deliver, enumerable: false });
})
)JS";

// The bridge's isolated world in every document: the only world the
// DevTools binding exists in. It hands the texts the document's bridge
// posts to the binding; vthost decides from its own records whether the
// document is trusted.
const char kRelay[] = R"JS(
(function (cfg) {
  'use strict';
  document.addEventListener(cfg.channel, (e) => {
    const send = globalThis[cfg.binding];
    if (typeof e.detail === 'string' && typeof send === 'function') send(e.detail);
  }, true);
})
)JS";

}  // namespace

// The origin test runs first in the script: when the document's own origin or an ancestor's is not
// in the list, the function returns before it defines ActiveXObject, the receiver or the hook on
// object elements. After that it keeps its own references to dispatchEvent, JSON.stringify,
// JSON.parse and the XMLHttpRequest members, so a page that later replaces them does not change
// how the bridge talks. This works only while the text runs ahead of the page's scripts.
// By-reference arguments are objects with a value member: a holder with value 5 travels as
// {"$ref":true,"value":5}, and an answer with refs {"0":9} sets the first argument's value to 9.
std::string BridgeScript(const std::string& channel, const std::string& receiver,
                         const std::vector<std::string>& trusted, const std::string& blobHost) {
    // The keys must match the cfg members that kScript reads: without trusted the script would
    // throw at its first test, and without blobHost the request addresses would contain the word
    // undefined. The nested braces become one JSON object because each inner list is a pair that
    // starts with a string, and the vector becomes an array. Origins are compared as whole
    // strings, so an entry with a trailing slash or an explicit default port matches nothing. An
    // empty vector becomes [], and the script then returns at once in whatever document it runs. A
    // sandboxed document reports the text null, which would need an entry of its own to match.
    nlohmann::json cfg = {
        {"channel", channel}, {"receiver", receiver}, {"trusted", trusted}, {"blobHost", blobHost}};
    // dump() gives text that is also a JavaScript literal: quotes and backslashes come out
    // escaped, so a name that contains a quote cannot end its string early. It throws nlohmann's
    // type_error when a string is not valid UTF-8. kScript has to remain one parenthesised
    // function with no semicolon behind it. The line break before the appended bracket does not
    // end the statement, so the bracket makes it a call; with a semicolon the function would never
    // run. The text is for one run per global object, because ActiveXObject is defined as neither
    // writable nor configurable and a second definition would throw.
    return std::string(kScript) + "(" + cfg.dump() + ");";
}

// The isolated world shares the document's events but not its globals, so the listener hears what
// the page dispatches while page scripts cannot reach the binding by its name. The binding is
// looked up at each event and not when the script starts, so it may appear after the listener
// does; an event that comes earlier is dropped, not kept. A detail that is not a string is dropped
// as well. The page side sends JSON text, and window.close is the one place in kScript that posts
// this way, with {"t":"close"}. Creations, calls and property traffic use synchronous requests and
// do not pass through here.
std::string RelayScript(const std::string& binding, const std::string& channel) {
    // The channel has to be the same string BridgeScript was given for this document. It is the
    // event type on both sides, and if the two differ the page's messages go unheard without an
    // error. There is no list of origins among these settings, so the listener is also installed
    // in documents where kScript returned early. It is a capturing listener, so it also hears an
    // event of this type dispatched on an element below the document, whether or not that event
    // bubbles.
    nlohmann::json cfg = {{"binding", binding}, {"channel", channel}};
    // kRelay follows the same form as kScript and must also stay a bare parenthesised function.
    // With binding b and channel c the text ends in ({"binding":"b","channel":"c"}); and runs as
    // soon as it is evaluated. Each evaluation adds a new listener and none is removed, so
    // evaluating it twice in one world would hand every message to the binding twice.
    return std::string(kRelay) + "(" + cfg.dump() + ");";
}

}  // namespace vthost::page
