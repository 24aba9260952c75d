// Project and tabs: the tab settings records (the filter record, sent whole as the job's fx value, and
// the codec record), the tabs shared by every input, the two preview panes, edit tracking that keeps
// previews honest, and the saved project (project.json) written a moment after every change.
(function () {
  const FILTER_DEFAULTS = {
    enhancement: {
      on: false,
      resolution: 'original',
      custom: { w: 0, h: 0 },
      videoType: 'progressive',
      model: null,
      focusFix: 'off',
      deflicker: false,
      faceRecovery: { on: false, strength: 50 },
    },
    interpolation: { on: false, frameRate: 'original', slowMotion: 'none' },
    hdr: { on: false },
    stabilization: { on: false, mode: 'autocrop', strength: 50, jitter: false },
    deblur: { on: false },
  };

  const CODEC_DEFAULTS = {
    outputType: 'video',
    codec: 'h264',
    profile: 'high',
    bitrate: 'dynamic',
    quality: 'high',
    audio: 'copy',
    container: 'mp4',
  };

  // Model ids of older catalogues, mapped when a saved tab comes back.
  const RETIRED_MODELS = Object.freeze({ 'ultra-fast': 'ultra', denoise: 'web-video' });
  const SAVE_DELAY_MS = 400;
  const PREVIEW_MODES = ['single', 'split', 'sbs'];

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const copy = (v) => (v !== null && typeof v === 'object' ? JSON.parse(JSON.stringify(v)) : v);

  // Saved settings over the defaults: absent or null keeps the default, nested records merge at every
  // depth, any other saved value replaces the default as it is, keys the defaults lack are dropped.
  function merge(base, saved) {
    if (!isRecord(saved)) return copy(base);
    const out = {};
    for (const key of Object.keys(base)) {
      const want = base[key];
      const got = saved[key];
      if (got === undefined || got === null) out[key] = copy(want);
      else if (isRecord(want)) out[key] = merge(want, got);
      else out[key] = copy(got);
    }
    return out;
  }

  function defaultFilters() {
    return copy(FILTER_DEFAULTS);
  }

  function codecDefaults(prefs) {
    const out = Object.assign({}, CODEC_DEFAULTS);
    const dc = prefs && isRecord(prefs.default_codec) ? prefs.default_codec : {};
    if (typeof dc.codec === 'string' && dc.codec !== '') out.codec = dc.codec;
    if (typeof dc.container === 'string' && dc.container !== '') out.container = dc.container;
    return out;
  }

  function deepFreeze(o) {
    for (const v of Object.values(o)) if (v !== null && typeof v === 'object') deepFreeze(v);
    return Object.freeze(o);
  }

  const q = globalThis.qrv;
  const store = q.store;
  const previews = () => q.previews || null;

  // Adds the non-enumerable record members of a tab: raw records and their tracked views.
  function attachRecords(tab, filters, codec, onFilters, onCodec) {
    const views = new WeakMap();
    Object.defineProperties(tab, {
      raw: { value: filters, writable: true, configurable: true },
      rawCodec: { value: codec, writable: true, configurable: true },
      filters: { get: () => view(tab.raw, onFilters, views), configurable: true },
      codec: { get: () => view(tab.rawCodec, onCodec, views), configurable: true },
    });
    return tab;
  }

  // A view answers reads with the stored value (nested objects as views with the same handler) and
  // reports every write that changes something; object values are stored as deep copies.
  function view(obj, onChange, views) {
    if (views.has(obj)) return views.get(obj);
    const proxy = new Proxy(obj, {
      get(target, key) {
        const v = target[key];
        return v !== null && typeof v === 'object' ? view(v, onChange, views) : v;
      },
      set(target, key, value) {
        if (target[key] === value) return true;
        target[key] = copy(value);
        onChange();
        return true;
      },
      deleteProperty(target, key) {
        delete target[key];
        onChange();
        return true;
      },
    });
    views.set(obj, proxy);
    return proxy;
  }

  const ORIGINAL = (function () {
    const tab = { id: 'original', name: 'Original', side: 'left' };
    const filters = deepFreeze(defaultFilters());
    const codec = deepFreeze(codecDefaults(null));
    Object.defineProperties(tab, {
      raw: { value: filters },
      rawCodec: { value: codec },
      filters: { value: filters },
      codec: { value: codec },
    });
    return Object.freeze(tab);
  })();

  function newId() {
    let rand = '';
    for (let i = 0; i < 4; i++) rand += Math.floor(Math.random() * 36).toString(36);
    return 'tab-' + Date.now().toString(36) + rand;
  }

  // Tabs the user never named carry an Untitled number (0 for the plain one) rather than a text, so their
  // names follow the interface language.
  const untitledName = (n) => (n ? q.t('ws.untitled_n', { n }) : q.t('ws.untitled'));

  function nextUntitled() {
    const taken = new Set(store.tabs.map((t) => t.name));
    for (let n = 0; ; n++) if (!taken.has(untitledName(n))) return n;
  }

  const nextName = () => untitledName(nextUntitled());

  // The Untitled number of a saved name in any interface language, or null for a name of its own.
  function untitledNumber(name) {
    const tables = globalThis.QRV_I18N || {};
    for (const code of Object.keys(tables)) {
      const table = tables[code] || {};
      if (name === table['ws.untitled']) return 0;
      const pattern = typeof table['ws.untitled_n'] === 'string' ? table['ws.untitled_n'] : '';
      const [before, after] = pattern.split('{n}');
      if (after === undefined || !name.startsWith(before) || !name.endsWith(after)) continue;
      const digits = name.slice(before.length, name.length - after.length);
      if (/^[1-9][0-9]*$/.test(digits)) return Number(digits);
    }
    return null;
  }

  // A tab name as the tabs show it now: an Untitled name of any interface language reads as the current
  // language's (the queues keep the name a job was queued under).
  function localName(name) {
    const n = typeof name === 'string' ? untitledNumber(name) : null;
    return n === null ? name : untitledName(n);
  }

  function onTabFilters(tab) {
    const p = previews();
    if (p && typeof p.invalidateTab === 'function') p.invalidateTab(tab.id);
    save();
  }

  // `fields.name` is the tab's own name; without one the tab is Untitled number `fields.untitled`.
  function makeTab(fields, filters, codec) {
    const tab = { id: fields.id };
    if (typeof fields.name === 'string') tab.name = fields.name;
    else Object.defineProperty(tab, 'name', { get: () => untitledName(fields.untitled), enumerable: true });
    tab.side = fields.side;
    return attachRecords(tab, filters, codec, () => onTabFilters(tab), () => save());
  }

  function tabById(id) {
    if (!id || id === 'original') return ORIGINAL;
    return store.tabs.find((t) => t.id === id) || ORIGINAL;
  }

  const isOriginal = (tab) => !tab || tab.id === 'original';

  function hasFilter(tab) {
    if (isOriginal(tab)) return false;
    const filters = tab.raw || tab.filters;
    return isRecord(filters) && Object.values(filters).some((section) => isRecord(section) && section.on === true);
  }

  function paneTab(side) {
    return tabById(store.ui.panes[side]);
  }

  function visiblePanes() {
    return store.ui.previewMode === 'single' ? [store.ui.activePane] : ['left', 'right'];
  }

  const sideTabs = (side) => store.tabs.filter((t) => t.side === side);

  function syncPanes() {
    const ui = store.ui;
    if (!sideTabs('right').some((t) => t.id === ui.panes.right)) {
      const first = sideTabs('right')[0];
      ui.panes.right = first ? first.id : null;
    }
    if (ui.panes.left !== 'original' && !sideTabs('left').some((t) => t.id === ui.panes.left)) {
      ui.panes.left = 'original';
    }
    if (!ui.panes[ui.activePane]) ui.activePane = 'left';
  }

  function ensureTab() {
    if (!store.tabs.length) {
      const tab = makeTab({ id: newId(), untitled: nextUntitled(), side: 'right' }, defaultFilters(), codecDefaults(store.prefs));
      store.tabs.push(tab);
      store.ui.panes.right = tab.id;
      store.ui.activePane = 'right';
    }
    syncPanes();
  }

  function select(id) {
    const tab = tabById(id);
    const side = isOriginal(tab) ? 'left' : tab.side;
    store.ui.activePane = side;
    store.ui.panes[side] = tab.id;
    save();
    q.render();
  }

  function defaultSide() {
    return store.ui.previewMode === 'single' ? 'right' : store.ui.activePane === 'left' ? 'left' : 'right';
  }

  function addTab(side, filters, codec) {
    const tab = makeTab({ id: newId(), untitled: nextUntitled(), side }, filters, codec);
    store.tabs.push(tab);
    select(tab.id);
    return tab;
  }

  function newTab(side) {
    return addTab(side === 'left' || side === 'right' ? side : defaultSide(), defaultFilters(), codecDefaults(store.prefs));
  }

  function fromSettings(filters, codec) {
    return addTab('right', merge(FILTER_DEFAULTS, filters), merge(codecDefaults(store.prefs), codec));
  }

  // The strip a tab is seen in: single view shows Original and every tab; otherwise each side its own.
  function stripOf(tab) {
    if (store.ui.previewMode === 'single') return [ORIGINAL].concat(store.tabs);
    return tab.side === 'left' ? [ORIGINAL].concat(sideTabs('left')) : sideTabs('right');
  }

  function close(id) {
    const tab = store.tabs.find((t) => t.id === id);
    if (!tab) return;
    const ui = store.ui;
    const strip = stripOf(tab);
    const at = strip.indexOf(tab);
    const neighbour = strip[at - 1] || strip[at + 1] || null;
    const wasActive = ui.panes[ui.activePane] === id;
    store.tabs = store.tabs.filter((t) => t !== tab);
    const p = previews();
    if (p && typeof p.dropTab === 'function') p.dropTab(id);
    if (ui.panes.left === id) {
      const left = sideTabs('left');
      ui.panes.left = left.length ? left[left.length - 1].id : 'original';
    }
    if (ui.panes.right === id) {
      const right = sideTabs('right');
      ui.panes.right = right.length ? right[right.length - 1].id : null;
    }
    if (wasActive && neighbour) {
      const side = isOriginal(neighbour) ? 'left' : neighbour.side;
      ui.activePane = side;
      ui.panes[side] = neighbour.id;
    }
    if (!ui.panes[ui.activePane]) ui.activePane = 'left';
    save();
    q.render();
  }

  // Original's settings as an editable draft: its first change becomes a new tab holding the change.
  function originalDraft() {
    const draft = { id: 'original', name: ORIGINAL.name, side: 'left' };
    let real = null;
    const promote = () => {
      if (real) return real;
      real = makeTab({ id: newId(), untitled: nextUntitled(), side: defaultSide() }, draft.raw, draft.rawCodec);
      store.tabs.push(real);
      select(real.id);
      return real;
    };
    const onFilters = () => {
      const fresh = !real;
      const tab = promote();
      if (!fresh) onTabFilters(tab);
    };
    const onCodec = () => {
      const fresh = !real;
      promote();
      if (!fresh) save();
    };
    return attachRecords(draft, defaultFilters(), codecDefaults(store.prefs), onFilters, onCodec);
  }

  Object.defineProperty(store, 'tab', {
    get() {
      const tab = paneTab(store.ui.activePane);
      return isOriginal(tab) ? originalDraft() : tab;
    },
    enumerable: false,
    configurable: true,
  });

  function snapshot() {
    const ui = store.ui;
    const active = store.project.activeInput;
    return {
      v: 1,
      inputs: store.project.inputs.map((input) => input.path),
      activeInput: Number.isInteger(active) ? active : null,
      tabs: store.tabs.map((t) => ({ id: t.id, name: t.name, side: t.side, filters: copy(t.raw), codec: copy(t.rawCodec) })),
      panes: { left: ui.panes.left, right: ui.panes.right },
      activePane: ui.activePane,
      previewMode: ui.previewMode,
    };
  }

  // One write per burst of changes, holding the state after the last one.
  let saveTimer = null;
  function save() {
    if (saveTimer !== null) clearTimeout(saveTimer);
    saveTimer = setTimeout(() => {
      saveTimer = null;
      // A project the program would not read back is refused and the saved one kept: say so.
      q.invoke('project_set', { project: snapshot() }).catch((e) => q.flashError(q.errorText(e)));
    }, SAVE_DELAY_MS);
  }

  function restoredFilters(saved) {
    const filters = merge(FILTER_DEFAULTS, saved);
    const model = filters.enhancement.model;
    if (typeof model === 'string' && Object.prototype.hasOwnProperty.call(RETIRED_MODELS, model)) {
      filters.enhancement.model = RETIRED_MODELS[model];
    }
    return filters;
  }

  function restoreTabs(saved) {
    const seen = new Set();
    const tabs = [];
    for (const entry of saved.tabs) {
      const s = isRecord(entry) ? entry : {};
      // An id that would make the tab unreachable (Original's, a twin, none) gets a fresh one.
      let id = typeof s.id === 'string' && s.id !== '' ? s.id : '';
      if (id === '' || id === 'original' || seen.has(id)) id = newId();
      seen.add(id);
      const text = s.name === undefined || s.name === null ? '' : String(s.name);
      const untitled = text === '' ? 0 : untitledNumber(text);
      const side = s.side === 'left' ? 'left' : 'right';
      tabs.push(makeTab({ id, name: untitled === null ? text : undefined, untitled, side }, restoredFilters(s.filters), merge(codecDefaults(store.prefs), s.codec)));
    }
    store.tabs = tabs;
    const panes = isRecord(saved.panes) ? saved.panes : {};
    store.ui.panes = {
      left: panes.left === undefined || panes.left === null ? 'original' : panes.left,
      right: panes.right === undefined ? null : panes.right,
    };
    store.ui.activePane = saved.activePane === 'left' ? 'left' : 'right';
    if (PREVIEW_MODES.includes(saved.previewMode)) store.ui.previewMode = saved.previewMode;
    syncPanes();
  }

  async function restore() {
    let saved = null;
    try {
      saved = await q.invoke('project_get', {});
    } catch (e) {
      saved = null;
    }
    if (isRecord(saved) && saved.v === 1 && Array.isArray(saved.tabs)) restoreTabs(saved);
    else ensureTab();
    const savedInputs = isRecord(saved) && Array.isArray(saved.inputs) ? saved.inputs.filter((p) => typeof p === 'string') : [];
    // Signing in again after a lost session finds the inputs still open: only the missing ones come back.
    const open = new Set(store.project.inputs.map((input) => input.path));
    const inputs = savedInputs.filter((p) => !open.has(p));
    if (!inputs.length) return store.project.inputs.length > 0;
    const added = await q.actions.importPaths(inputs, { restoring: true });
    const project = store.project;
    if (added > 0 && Number.isInteger(saved.activeInput)) {
      project.activeInput = Math.max(0, Math.min(saved.activeInput, project.inputs.length - 1));
    }
    return project.inputs.length > 0;
  }

  function reset() {
    store.tabs = [];
    store.ui.panes = { left: 'original', right: null };
    store.ui.activePane = 'right';
    ensureTab();
  }

  q.project = Object.assign(q.project || {}, {
    ORIGINAL,
    RETIRED_MODELS,
    defaultFilters,
    defaultCodec: (prefs) => codecDefaults(prefs === undefined ? store.prefs : prefs),
    merge,
    cleanFilters: (saved) => merge(FILTER_DEFAULTS, saved),
    cleanCodec: (saved, prefs) => merge(codecDefaults(prefs), saved),
    tabById,
    paneTab,
    visiblePanes,
    isOriginal,
    hasFilter,
    ensureTab,
    syncPanes,
    newTab,
    select,
    close,
    fromSettings,
    snapshot,
    save,
    restore,
    reset,
    nextName,
    localName,
  });

  store.ui.panes = { left: 'original', right: null };
  store.ui.activePane = 'right';
  store.ui.fullPreview = false;
  store.ui.hideFilters = false;
  ensureTab();
})();
