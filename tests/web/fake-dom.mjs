// A tiny stand-in for the page's document: enough for the interface core's hosts, top bar and events.
class ClassList {
  constructor() { this.set = new Set(); }
  add(...c) { c.forEach((x) => this.set.add(x)); }
  remove(...c) { c.forEach((x) => this.set.delete(x)); }
  contains(c) { return this.set.has(c); }
  toggle(c, on) {
    const want = on === undefined ? !this.set.has(c) : !!on;
    if (want) this.set.add(c); else this.set.delete(c);
    return want;
  }
}

export class FakeElement {
  constructor(tag, attrs = {}) {
    this.tagName = tag.toUpperCase();
    this.attrs = { ...attrs };
    this.classList = new ClassList();
    this.children = [];
    this.textContent = '';
    this.innerHTML = '';
    this.disabled = false;
    this.style = {};
    this.listeners = {};
  }
  getAttribute(n) { return n in this.attrs ? this.attrs[n] : null; }
  setAttribute(n, v) { this.attrs[n] = String(v); }
  hasAttribute(n) { return n in this.attrs; }
  addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
  append(...nodes) { this.children.push(...nodes); nodes.forEach((n) => { if (n instanceof FakeElement) n.parent = this; }); }
  remove() { if (this.parent) this.parent.children = this.parent.children.filter((c) => c !== this); }
  querySelectorAll(sel) {
    const attr = /^\[([a-z0-9-]+)\]$/.exec(sel)[1];
    const out = [];
    const walk = (n) => { for (const c of n.children || []) { if (c.hasAttribute && c.hasAttribute(attr)) out.push(c); walk(c); } };
    walk(this);
    return out;
  }
}

export function fakeDocument() {
  const body = new FakeElement('body');
  const byId = {};
  const add = (parent, tag, attrs) => {
    const e = new FakeElement(tag, attrs);
    parent.children.push(e);
    if (attrs && attrs.id) byId[attrs.id] = e;
    return e;
  };
  add(body, 'span', { 'data-i18n': 'topbar.projects' });
  add(body, 'span', { id: 'account-line' });
  add(body, 'span', { id: 'version-line' });
  for (const id of ['presets-btn', 'input-settings-btn', 'update-block', 'collapse-btn']) add(body, 'div', { id }).classList.add('hidden');
  const modes = add(body, 'div', { id: 'view-modes' });
  for (const v of ['full', 'single', 'split', 'sbs']) add(modes, 'button', { 'data-view': v, 'data-i18n-title': 'topbar.view.' + v });
  for (const id of ['screen', 'dialog-host', 'drawer-host']) add(body, 'div', { id });
  const doc = {
    readyState: 'loading',
    body,
    documentElement: { lang: 'en' },
    listeners: {},
    getElementById: (id) => byId[id] || null,
    querySelectorAll: (sel) => body.querySelectorAll(sel),
    addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); },
    createElement: (tag) => new FakeElement(tag),
    fire(type) { for (const fn of this.listeners[type] || []) fn({}); },
    add: (id, tag = 'div') => add(body, tag, { id }),
  };
  return doc;
}
