// The interface core: the global object `qrv` with its store, the registries of screens, dialogs, drawers
// and menu handlers, the bridges to native commands and events, the video import, the shared error line
// and the start sequence that picks the first screen.
(function () {
  const win = globalThis;
  const doc = win.document;
  const bridge = () => win.__QRV__;

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  // A command's error reaches the page as its bare text, whatever wrapper the bridge used.
  const bareText = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : e);
  const ignore = () => {};

  function guessOs() {
    const ua = (win.navigator && win.navigator.userAgent) || '';
    if (/win/i.test(ua)) return 'windows';
    if (/linux/i.test(ua)) return 'linux';
    return 'macos';
  }

  function invoke(command, args) {
    const b = bridge();
    if (!b || typeof b.invoke !== 'function') return Promise.reject(new Error('native bridge unavailable'));
    return Promise.resolve()
      .then(() => b.invoke(command, args === undefined ? {} : args))
      .catch((e) => {
        throw bareText(e);
      });
  }

  // The development hooks' events: the shell holds them until the page listens, and the page listens
  // once its start sequence is over, so a late start neither loses them nor races them. They are
  // handled one after another (an export waits for the import before it).
  const DEV_EVENTS = ['import-paths', 'dev-state', 'dev-auth', 'dev-models-apply', 'dev-export', 'dev-preview'];
  let started;
  const startDone = new Promise((resolve) => {
    started = resolve;
  });
  let devQueue = Promise.resolve();

  function listen(event, handler) {
    const b = bridge();
    if (!b || typeof b.listen !== 'function') return Promise.resolve(ignore);
    if (!DEV_EVENTS.includes(event)) return Promise.resolve(b.listen(event, handler));
    const queued = (e) => {
      devQueue = devQueue.then(() => handler(e)).catch((err) => log('dev hook ' + event + ': ' + bareText(err)));
    };
    return startDone.then(() => b.listen(event, queued));
  }

  // Paths of either separator.
  const path = {
    base(p) {
      const parts = String(p).split(/[\\/]/);
      const last = parts[parts.length - 1];
      return last === '' ? String(p) : last;
    },
    dir(p) {
      const s = String(p);
      const i = Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\'));
      if (i < 0) return '.';
      if (i === 0) return s[0];
      if (i === 2 && /^[A-Za-z]:$/.test(s.slice(0, 2))) return s.slice(0, 3);
      return s.slice(0, i);
    },
    join(folder, name) {
      const f = String(folder || '').replace(/[\\/]+$/, '');
      if (f === '') return name;
      const sep = f.includes('\\') && !f.includes('/') ? '\\' : '/';
      return f + sep + name;
    },
  };

  const store = {
    session: { signedIn: false, email: '' },
    models: [],
    modelsError: null,
    prefs: null,
    project: { inputs: [], activeInput: null },
    tabs: [],
    ui: {
      screen: null,
      dialog: null,
      dialogProps: null,
      drawer: null,
      previewMode: 'single',
      fullPreview: false,
      zoom: 'fit',
      playhead: 0,
      playing: false,
      sidebarTab: 'adjustments',
      modelView: 'grid',
      hideFilters: false,
      sbOpen: {},
      panes: { left: 'original', right: null },
      activePane: 'right',
      tlZoom: 0,
      tlScroll: 0,
      pqAllSources: true,
      xqAllSources: true,
      xqSort: 'oldest',
      xqSelected: null,
      xqOpen: {},
      xqMuted: true,
      updateCount: 0,
      updInstall: null,
      updError: null,
      snoozeChoice: 1,
      authStep: 'start',
      authEmail: '',
      authCode: '',
      authError: null,
      authBusy: null,
      resendLeft: 0,
      modelSelection: null,
      modelsApplying: false,
      modelsProgress: {},
      mmOpen: false,
      mmOpenFlow: false,
      mmOpenOthers: false,
      prefsDraft: null,
      prefsPage: 'general',
    },
    jobs: [],
    version: '0.2.0',
    platform: { os: guessOs(), arch: '' },
  };

  const el = (id) => doc.getElementById(id);
  const t = (key, params) => win.qrvI18n.t(key, params);

  function track(event, props) {
    invoke('track', { event, props: props || {} }).catch(ignore);
  }

  function log(msg) {
    invoke('dev_log', { msg: String(msg) }).catch(ignore);
  }

  function h(html) {
    const tpl = doc.createElement('template');
    tpl.innerHTML = String(html).trim();
    return tpl.content.firstElementChild;
  }

  function render() {
    const host = el('screen');
    const view = qrv.screens[store.ui.screen];
    if (host) {
      if (view) view.render(host, store);
      else host.innerHTML = '';
    }
    renderTopbar();
    renderDialog();
    renderDrawer();
  }

  function setScreen(name) {
    const prev = store.ui.screen;
    store.ui.screen = name;
    const signIn = name === 'activation';
    if (doc.body) doc.body.classList.toggle('activation', signIn);
    if (signIn !== (prev === 'activation')) {
      invoke('window_mode', { mode: signIn ? 'activation' : 'main' }).catch(ignore);
    }
    render();
  }

  function renderDialog() {
    const host = el('dialog-host');
    if (!host) return;
    const view = store.ui.dialog ? qrv.dialogs[store.ui.dialog] : null;
    if (view) view.render(host, store, store.ui.dialogProps);
    else host.innerHTML = '';
  }

  function openDialog(name, props) {
    if (store.ui.updInstall && name !== 'update') return;
    store.ui.dialog = name;
    store.ui.dialogProps = props === undefined ? null : props;
    renderDialog();
  }

  function closeDialog() {
    store.ui.dialog = null;
    store.ui.dialogProps = null;
    renderDialog();
  }

  function renderDrawer() {
    const host = el('drawer-host');
    if (!host) return;
    const view = store.ui.drawer ? qrv.drawers[store.ui.drawer] : null;
    if (view) view.render(host, store);
    else host.innerHTML = '';
  }

  function openDrawer(name) {
    store.ui.drawer = store.ui.drawer === name ? null : name;
    renderDrawer();
  }

  function closeDrawer() {
    store.ui.drawer = null;
    renderDrawer();
  }

  function renderTopbar() {
    const inWorkspace = store.ui.screen === 'workspace';
    for (const id of ['presets-btn', 'input-settings-btn', 'collapse-btn']) {
      const node = el(id);
      if (node) node.classList.toggle('hidden', !inWorkspace);
    }
    const account = el('account-line');
    if (account) account.textContent = store.session.signedIn ? store.session.email : t('topbar.not_signed_in');
    for (const node of doc.querySelectorAll('[data-i18n]')) node.textContent = t(node.getAttribute('data-i18n'));
    for (const node of doc.querySelectorAll('[data-i18n-title]')) {
      node.setAttribute('title', t(node.getAttribute('data-i18n-title')));
    }
    const update = el('update-block');
    if (update && store.ui.updateCount) {
      update.textContent = t('topbar.updates_available', { count: store.ui.updateCount });
    }
    const version = el('version-line');
    if (version) version.textContent = 'v' + store.version;
    const modes = el('view-modes');
    if (modes) {
      for (const button of modes.querySelectorAll('[data-view]')) {
        const view = button.getAttribute('data-view');
        button.disabled = !inWorkspace;
        const active = inWorkspace && (view === store.ui.previewMode || (view === 'full' && !!store.ui.fullPreview));
        button.classList.toggle('active', active);
      }
    }
  }

  // A transient drop-down menu under (or above) `anchor`, placed inside `layer`: `itemsHtml` are its
  // entries, each with a data-value; `onPick(value)` runs for a chosen entry. A click anywhere else
  // closes it (the anchor's own click is left to the caller, to toggle); `options.onClose` runs on every
  // close. Returns the close function.
  function dropdownMenu(anchor, layer, itemsHtml, onPick, options) {
    const menu = h(`<div class="dropdown-menu${options && options.className ? ' ' + options.className : ''}">${itemsHtml}</div>`);
    layer.appendChild(menu);
    const r = anchor.getBoundingClientRect();
    const l = layer.getBoundingClientRect();
    menu.style.position = 'absolute';
    menu.style.left = `${r.left - l.left}px`;
    if (options && options.above) menu.style.bottom = `${l.bottom - r.top + 4}px`;
    else menu.style.top = `${r.bottom - l.top}px`;
    menu.style.minWidth = `${r.width}px`;
    const outside = (ev) => {
      if (!menu.contains(ev.target) && !anchor.contains(ev.target)) close();
    };
    let open = true;
    function close() {
      if (!open) return;
      open = false;
      menu.remove();
      doc.removeEventListener('click', outside, true);
      if (options && options.onClose) options.onClose();
    }
    menu.addEventListener('click', (ev) => {
      const item = ev.target.closest('[data-value]');
      if (!item) return;
      close();
      onPick(item.getAttribute('data-value'));
    });
    doc.addEventListener('click', outside, true);
    return close;
  }

  // The shared message line; a newer message restarts the hide delay, so it is not cut short by an older one.
  let flashTimer = null;
  function flashError(msg, info, action) {
    const target = el('empty-error') || el('workspace-error') || el('models-error');
    if (!target) return;
    target.textContent = msg;
    if (action) {
      const link = doc.createElement('button');
      link.type = 'button';
      link.className = 'link flash-action';
      link.textContent = action.label;
      link.addEventListener('click', () => {
        target.classList.add('hidden');
        action.onClick();
      });
      target.append(' ', link);
    }
    target.classList.toggle('info', !!info);
    target.classList.remove('hidden');
    if (flashTimer !== null) win.clearTimeout(flashTimer);
    flashTimer = win.setTimeout(() => {
      flashTimer = null;
      target.classList.add('hidden');
    }, action ? 10000 : 5000);
  }

  function mergeState(patch, target) {
    const into = target === undefined ? store : target;
    if (!isRecord(patch)) return into;
    for (const key of Object.keys(patch)) {
      const value = patch[key];
      if (isRecord(value) && isRecord(into[key])) mergeState(value, into[key]);
      else into[key] = value;
    }
    return into;
  }

  function isOriginal(tab) {
    if (qrv.project && typeof qrv.project.isOriginal === 'function') return qrv.project.isOriginal(tab);
    return !tab || tab.id === 'original';
  }

  function applyCodecDefaults() {
    const dc = (store.prefs && isRecord(store.prefs.default_codec) && store.prefs.default_codec) || {};
    const tab = store.tab;
    if (isOriginal(tab)) return;
    if (dc.codec) tab.codec.codec = dc.codec;
    if (dc.container) tab.codec.container = dc.container;
  }

  function setSession(view) {
    store.session = { signedIn: true, email: view && view.email ? view.email : '' };
  }

  async function savePrefs() {
    try {
      await invoke('prefs_set', { prefs: store.prefs });
    } catch (e) {
      // The store keeps the edited values.
    }
  }

  function syncRenderMenu() {
    const libs = win.qrvLibs;
    if (!libs) return;
    const length = (store.prefs && store.prefs.preview_duration) || '2s';
    invoke('menu_set_render_label', { label: libs.previews.buttonLabel(length) }).catch(ignore);
  }

  async function applyLanguage() {
    let code;
    try {
      code = await invoke('language_apply', {});
    } catch (e) {
      return;
    }
    win.qrvI18n.setLocale(code);
    syncRenderMenu();
    render();
  }

  async function loadModels() {
    try {
      const reply = await invoke('models_catalog', {});
      store.models = reply && Array.isArray(reply.models) ? reply.models : [];
      store.modelsError = reply && reply.fetch_error != null ? reply.fetch_error : null;
    } catch (e) {
      store.models = [];
      store.modelsError = String(e);
    }
  }

  function rateOf(fps) {
    const [num, den] = String(fps).split('/').map(Number);
    return den ? num / den : num;
  }

  function containerOf(p) {
    const s = String(p);
    const i = s.lastIndexOf('.');
    return (i < 0 ? s : s.slice(i + 1)).toLowerCase();
  }

  // Files given while signed out wait for the sign-in: the sign-in screen is the only way in.
  const afterSignInPaths = [];

  // A sign of life while files are probed and their thumbnails made, which takes seconds per file.
  let importsRunning = 0;
  let importBusy = null;
  function showImporting(name) {
    if (name === null) {
      if (importBusy && !importsRunning) {
        importBusy.remove();
        importBusy = null;
      }
      return;
    }
    if (!importBusy) {
      importBusy = doc.createElement('div');
      importBusy.id = 'import-busy';
      importBusy.className = 'import-busy';
      const spinner = doc.createElement('span');
      spinner.className = 'pl-spinner';
      importBusy.append(spinner, doc.createElement('span'));
      doc.body.append(importBusy);
    }
    importBusy.children[1].textContent = t('common.importing', { name });
  }

  // One path probed into a `ProjectInput`, or the error line that names it.
  async function probeInput(p, restoring) {
    let info;
    let thumbs;
    let content;
    try {
      info = await invoke('probe_video', { path: p, restoring });
      [thumbs, content] = await Promise.all([
        invoke('probe_thumbs', { path: p, count: 10 }),
        invoke('probe_content', { path: p }).catch(() => null),
      ]);
    } catch (e) {
      return path.base(p) + ': ' + qrv.errorText(e);
    }
    if (content === undefined) content = null;
    if (!restoring) {
      track('video_imported', {
        res_class: Math.min(info.width, info.height),
        fps_bucket: rateOf(info.fps),
        duration_bucket: info.duration_secs,
        container: containerOf(p),
        codec: info.codec,
        content,
      });
    }
    return {
      path: p,
      name: path.base(p),
      w: info.width,
      h: info.height,
      fps: info.fps,
      content,
      durationSecs: info.duration_secs,
      frames: info.total_frames,
      startSecs: Number(info.start_secs) || 0,
      thumbs,
      rotation: 0,
      playable: info.playable,
      trim: { in: null, out: null },
    };
  }

  // The input at `index` becomes the one the workspace shows. Whatever showed before, it starts paused at
  // its first frame, at the fit zoom, with the timeline scrolled to its start.
  function activateInput(index) {
    if (qrv.player) qrv.player.pause();
    store.project.activeInput = index;
    store.ui.playhead = 0;
    store.ui.zoom = 'fit';
    store.ui.tlScroll = 0;
    if (qrv.player) qrv.player.resetPan();
  }

  // Files the user gives (dialog, drop) while signed out are kept for after the sign-in, which is the
  // only way from the sign-in screen to the rest of the interface.
  function importGiven(paths) {
    if (store.session.signedIn) return actions.importPaths(paths);
    afterSignInPaths.push(...paths);
    render(); // the sign-in screen says that they open after the sign-in
    return Promise.resolve(0);
  }

  const actions = {
    async browse() {
      const paths = await invoke('pick_videos', {});
      if (Array.isArray(paths) && paths.length) await importGiven(paths);
    },

    // Resolves to the number of inputs added.
    async importPaths(paths, options) {
      const restoring = !!(options && options.restoring);
      const project = store.project;
      const errors = [];
      let added = 0;
      importsRunning += 1;
      try {
        for (const p of paths || []) {
          showImporting(path.base(p));
          const made = await probeInput(p, restoring);
          if (typeof made === 'string') {
            errors.push(made);
          } else {
            project.inputs.push(made);
            added += 1;
          }
        }
      } finally {
        importsRunning -= 1;
        showImporting(null);
      }
      if (project.activeInput === null || project.activeInput === undefined) {
        if (project.inputs.length) activateInput(0);
      }
      if (restoring) return added;
      if (!project.inputs.length) {
        if (errors.length) flashError(errors.join('\n'));
        return added;
      }
      if (qrv.project && typeof qrv.project.ensureTab === 'function') qrv.project.ensureTab();
      if (qrv.project && typeof qrv.project.save === 'function') qrv.project.save();
      setScreen('workspace');
      if (errors.length) flashError(errors.join('\n'));
      if (!(store.prefs && store.prefs.show_edit_choice === false)) openDialog('edit-choice');
      return added;
    },
  };

  const boot = {
    async afterSignIn() {
      await loadModels();
      if (!store.session.signedIn) return;
      const anyInstalled = store.models.some((m) => m && m.installed);
      const prompt = !anyInstalled && !(store.prefs && store.prefs.models_prompt_done === true);
      let restored = false;
      if (!prompt && qrv.project && typeof qrv.project.restore === 'function') {
        restored = !!(await qrv.project.restore());
      }
      if (prompt && (store.models.length || store.modelsError)) setScreen('models');
      else setScreen(restored ? 'workspace' : 'empty');
      if (store.ui.screen === 'models') track('onboarding_step', { step: 'models_prompt_shown' });
      else await boot.importKept();
      if (!prompt && typeof qrv.checkUpdates === 'function') qrv.checkUpdates(false);
      log('dev: boot done');
    },

    // The files given while signed out that wait for the sign-in.
    kept: () => afterSignInPaths.slice(),

    // Imports the files given while signed out (after the model prompt, when that shows).
    async importKept() {
      if (!afterSignInPaths.length || !store.session.signedIn) return;
      await actions.importPaths(afterSignInPaths.splice(0));
    },
  };

  function refreshSession(stored) {
    invoke('auth_refresh', {}).then(
      (view) => {
        if (view === null || view === undefined) {
          const email = (stored && stored.email) || '';
          store.session = { signedIn: false, email };
          store.ui.authStep = 'email';
          store.ui.authEmail = email;
          setScreen('activation');
        } else {
          setSession(view);
          renderTopbar();
        }
      },
      (e) => {
        if (typeof actions.authLost === 'function') actions.authLost(e);
      },
    );
  }

  async function start() {
    const body = doc.body;
    body.setAttribute('data-os', store.platform.os);
    try {
      const info = await invoke('platform_info', {});
      if (info && info.os) {
        store.platform = info;
        body.setAttribute('data-os', info.os);
      }
    } catch (e) {
      // The guess stays.
    }
    try {
      store.version = await invoke('app_version', {});
    } catch (e) {
      // "0.2.0" stays.
    }
    try {
      store.prefs = await invoke('prefs_get', {});
    } catch (e) {
      store.prefs = null;
    }
    let code = 'en';
    try {
      code = await invoke('language_get', {});
    } catch (e) {
      code = 'en';
    }
    win.qrvI18n.setLocale(code);
    if (store.prefs && store.prefs.default_preview_mode) store.ui.previewMode = store.prefs.default_preview_mode;
    if (qrv.project && typeof qrv.project.reset === 'function') qrv.project.reset();
    syncRenderMenu();
    let session = null;
    try {
      session = await invoke('auth_session', {});
    } catch (e) {
      session = null;
    }
    if (!session) {
      setScreen('activation');
      track('app_opened', { screen: 'activation' });
      track('onboarding_step', { step: 'sign_in_shown' });
      log('dev: boot done');
      return;
    }
    setSession(session);
    setScreen('empty');
    track('app_opened', { screen: 'empty' });
    refreshSession(session);
    await boot.afterSignIn();
  }

  const qrv = {
    store,
    invoke,
    listen,
    path,
    screens: {},
    dialogs: {},
    drawers: {},
    actions,
    fxSections: {},
    menuHandlers: {},
    el,
    t,
    render,
    setScreen,
    openDialog,
    closeDialog,
    renderDialog,
    openDrawer,
    closeDrawer,
    renderDrawer,
    renderTopbar,
    onMenu(id, fn) {
      qrv.menuHandlers[id] = fn;
    },
    openUrl(url) {
      invoke('open_url', { url }).catch(ignore);
    },
    h,
    dropdownMenu,
    track,
    flashError,
    mergeState,
    applyCodecDefaults,
    setSession,
    savePrefs,
    syncRenderMenu,
    applyLanguage,
    errorText: (e) => win.qrvI18n.error(e),
    activateInput,
    // The input the workspace shows, or null.
    activeInput() {
      const i = store.project.activeInput;
      return i !== null && i !== undefined && store.project.inputs[i] ? store.project.inputs[i] : null;
    },
    log,
    loadModels,
    boot,
  };
  win.qrv = qrv;

  // Names of the shell's file-drop events.
  const DROP = { enter: 'qrv://drag-enter', leave: 'qrv://drag-leave', drop: 'qrv://drag-drop' };

  listen('menu', (event) => {
    const id = event && event.payload ? event.payload.id : undefined;
    const handler = typeof id === 'string' && Object.prototype.hasOwnProperty.call(qrv.menuHandlers, id)
      ? qrv.menuHandlers[id]
      : null;
    if (handler) handler();
  });
  listen('dev-state', (event) => {
    mergeState(event && event.payload);
    render();
  });
  listen('import-paths', async (event) => {
    const payload = (event && event.payload) || {};
    await actions.importPaths(Array.isArray(payload.paths) ? payload.paths : []);
    if (payload.state !== null && payload.state !== undefined) {
      mergeState(payload.state);
      render();
    }
    log('dev: import done');
  });
  listen(DROP.enter, () => doc.body.classList.add('dragover'));
  listen(DROP.leave, () => doc.body.classList.remove('dragover'));
  listen(DROP.drop, (event) => {
    doc.body.classList.remove('dragover');
    const paths = event && event.payload ? event.payload.paths : null;
    if (Array.isArray(paths) && paths.length) importGiven(paths);
  });
  qrv.onMenu('file.import', () => actions.browse());

  win.addEventListener('error', (ev) => {
    log(`error: ${ev.message} @${ev.filename}:${ev.lineno}`);
    const stack = ev.error && ev.error.stack ? ev.error.stack : `@${ev.filename}:${ev.lineno}:${ev.colno}`;
    invoke('track_error', { kind: 'error', message: String(ev.message), stack }).catch(ignore);
  });
  win.addEventListener('unhandledrejection', (ev) => {
    const r = ev.reason;
    const text = r && (r.stack || r.message) ? r.stack || r.message : String(r);
    log('rejection: ' + text);
    if (r instanceof Error) {
      invoke('track_error', { kind: 'rejection', message: r.message, stack: r.stack || '' }).catch(ignore);
    } else {
      invoke('track_error', { kind: 'command', message: String(r), stack: '' }).catch(ignore);
    }
  });
  // Catalogue pictures that fail to load keep their place but are not shown (no inline handlers: the
  // page's policy allows scripts from its own origin only).
  doc.addEventListener(
    'error',
    (ev) => {
      const node = ev.target;
      if (node && node.tagName === 'IMG' && node.hasAttribute('data-hide-broken')) node.style.visibility = 'hidden';
    },
    true,
  );

  // Deferred and module scripts all run before this event, so every script has registered by then.
  const run = () => start().finally(started);
  if (doc.readyState === 'complete') Promise.resolve().then(run);
  else doc.addEventListener('DOMContentLoaded', run);
})();
