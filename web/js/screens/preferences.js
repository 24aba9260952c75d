// Preferences dialog (`preferences`): edits a copy of the settings record; Save applies and stores it
// (and switches the language when it changed), Cancel and the close button throw the copy away.
(function () {
  const qrv = globalThis.qrv;
  const store = qrv.store;
  const esc = globalThis.qrvEsc;

  const ICONS = {
    app: '<svg viewBox="0 0 16 16" aria-hidden="true"><rect x="1.5" y="2.5" width="13" height="11" rx="2" fill="none" stroke="currentColor"/><path d="M1.5 5.5h13" stroke="currentColor"/></svg>',
    import: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 1.5v9M4.5 7L8 10.5 11.5 7M2 11.5v3h12v-3" fill="none" stroke="currentColor"/></svg>',
    export: '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 10.5v-9M4.5 5L8 1.5 11.5 5M2 11.5v3h12v-3" fill="none" stroke="currentColor"/></svg>',
    advanced: '<svg viewBox="0 0 16 16" aria-hidden="true"><circle cx="8" cy="8" r="2.5" fill="none" stroke="currentColor"/><path d="M8 1v2.5M8 12.5V15M1 8h2.5M12.5 8H15M3 3l1.8 1.8M11.2 11.2L13 13M3 13l1.8-1.8M11.2 4.8L13 3" stroke="currentColor"/></svg>',
  };
  const CARET = '<svg class="caret" viewBox="0 0 12 8" aria-hidden="true"><path d="M1 1.5l5 5 5-5" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>';

  const GROUPS = [
    { key: 'app', pages: ['general', 'language', 'timecode', 'directories', 'processing', 'gpu', 'privacy'] },
    { key: 'import', pages: ['import'] },
    { key: 'export', pages: ['export', 'crash'] },
    { key: 'advanced', pages: ['disk', 'features'] },
  ];
  const SETTINGS_PAGES = ['general', 'language', 'directories', 'processing', 'privacy', 'export'];

  // Option lists: [stored value, label]; a label given as { key } is an interface text.
  const text = (key) => ({ key });
  const label = (l) => (l && typeof l === 'object' ? qrv.t(l.key) : String(l));

  function providerOptions() {
    const os = store.platform && store.platform.os;
    if (os === 'windows') return [['auto', text('common.auto')], ['directml', 'DirectML'], ['cuda', 'CUDA'], ['cpu', 'CPU']];
    // ONNX Runtime on Linux offers CUDA and the CPU.
    if (os === 'linux') return [['auto', text('common.auto')], ['cuda', 'CUDA'], ['cpu', 'CPU']];
    return [['auto', text('common.auto')], ['cpu', 'CPU'], ['coreml', 'CoreML']];
  }

  const DROPDOWNS = {
    default_preview_mode: () => [['single', text('prefs.mode.single')], ['split', text('prefs.mode.split')],
      ['sbs', text('prefs.mode.sbs')]],
    default_zoom: () => [['fit', text('ws.zoom.fit')], ['100', '100%'], ['200', '200%'], ['400', '400%']],
    // Each language in its own name.
    language: () => [['system', text('prefs.lang.system')], ['en', 'English'], ['de', 'Deutsch'], ['ja', '日本語'],
      ['zh', '简体中文'], ['ko', '한국어'], ['es', 'Español']],
    execution_provider: providerOptions,
    tile_size: () => [[0, text('prefs.tile_default')], [288, '288'], [352, '352'], [480, '480'], [576, '576']],
    'codec.codec': () => [['h264', 'H264'], ['h265', 'H265']],
    'codec.container': () => [['mp4', 'mp4'], ['mov', 'mov']],
  };

  let closeMenu = null;

  const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const draft = () => store.ui.prefsDraft;
  const page = () => {
    const p = store.ui.prefsPage;
    return GROUPS.some((g) => g.pages.includes(p)) ? p : 'general';
  };

  function valueOf(key) {
    const d = draft();
    if (key.startsWith('codec.')) return isRecord(d.default_codec) ? d.default_codec[key.slice(6)] : undefined;
    return d[key];
  }

  function currentOption(key) {
    const options = DROPDOWNS[key]();
    return options.find(([v]) => String(v) === String(valueOf(key))) || options[0];
  }

  function store_(key, value) {
    const d = draft();
    if (key.startsWith('codec.')) {
      if (!isRecord(d.default_codec)) d.default_codec = {};
      d.default_codec[key.slice(6)] = value;
    } else if (key === 'tile_size') {
      d.tile_size = Number(value);
    } else {
      d[key] = String(value);
    }
  }

  // ---- rows ----

  function row(name, control, { help = '', extraClass = '' } = {}) {
    return `<div class="pf-row${extraClass}">
      <div class="pf-label"><div>${esc(name)}</div>${help ? `<div class="pf-help">${esc(help)}</div>` : ''}</div>
      <div class="pf-control">${control}</div>
    </div>`;
  }

  function dropdown(key) {
    return `<button type="button" class="dropdown pf-dropdown" data-dropdown="${esc(key)}"><span>${esc(label(currentOption(key)[1]))}</span>${CARET}</button>`;
  }

  function toggle(key) {
    const on = valueOf(key) !== false;
    return `<button type="button" class="toggle${on ? ' on' : ''}" data-toggle="${esc(key)}" role="switch" aria-checked="${on}"></button>`;
  }

  function folder(key, unsetKey) {
    const v = valueOf(key);
    const set = typeof v === 'string' && v !== '';
    return `<span class="pf-path${set ? '' : ' unset'}" title="${set ? esc(v) : ''}">${esc(set ? v : qrv.t(unsetKey))}</span>
      <button type="button" class="btn-secondary pf-browse" data-browse="${esc(key)}">${esc(qrv.t('common.browse'))}</button>`;
  }

  function pageRows(p) {
    switch (p) {
      case 'general':
        return row(qrv.t('prefs.preview_mode'), dropdown('default_preview_mode'))
          + row(qrv.t('prefs.zoom'), dropdown('default_zoom'))
          + row(qrv.t('prefs.show_presets'), toggle('show_edit_choice'), { help: qrv.t('prefs.show_presets_help'), extraClass: ' joined' })
          + row(qrv.t('prefs.default_preset'),
            `<button type="button" class="dropdown pf-dropdown disabled" disabled><span>${esc(qrv.t('common.none'))}</span>${CARET}</button>`,
            { extraClass: ' inactive' })
          + row(qrv.t('prefs.help_prompts'), toggle('show_help_prompts'), { help: qrv.t('prefs.help_prompts_help') });
      case 'language':
        return row(qrv.t('prefs.page.language'), dropdown('language'), { help: qrv.t('prefs.lang.help') });
      case 'directories':
        return row(qrv.t('prefs.models_folder'), folder('models_dir', 'prefs.models_folder_default'))
          + row(qrv.t('prefs.export_folder'), folder('export_dir', 'prefs.export_folder_default'));
      case 'processing':
        return row(qrv.t('prefs.execution_provider'), dropdown('execution_provider'))
          + row(qrv.t('prefs.tile_size'), dropdown('tile_size'));
      case 'privacy':
        return row(qrv.t('prefs.usage_data'), toggle('share_usage_data'), { help: qrv.t('prefs.usage_data_help') });
      case 'export':
        return row(qrv.t('codec.codec'), dropdown('codec.codec')) + row(qrv.t('codec.container'), dropdown('codec.container'));
      default:
        return row(qrv.t('prefs.page_settings', { page: qrv.t('prefs.page.' + p) }),
          `<span class="pf-soon">${esc(qrv.t('common.coming_soon'))}</span>`, { extraClass: ' inactive' });
    }
  }

  // ---- dialog ----

  function render(host) {
    const ui = store.ui;
    if (!isRecord(ui.prefsDraft)) ui.prefsDraft = isRecord(store.prefs) ? JSON.parse(JSON.stringify(store.prefs)) : {};
    const current = page();
    const group = GROUPS.find((g) => g.pages.includes(current));
    const nav = GROUPS.map((g) => `<div class="pf-group">
        <div class="pf-group-name">${ICONS[g.key]}<span>${esc(qrv.t('prefs.group.' + g.key))}</span></div>
        ${g.pages.map((p) => `<button type="button" class="pf-nav-item${p === current ? ' active' : ''}" data-page="${p}">${esc(qrv.t('prefs.page.' + p))}</button>`).join('')}
      </div>`).join('');
    if (closeMenu) closeMenu();
    host.innerHTML = `<div class="modal-backdrop">
      <div class="modal pf" role="dialog">
        <div class="modal-header pf-header">
          <span>${esc(qrv.t('prefs.title'))}</span>
          <button type="button" class="modal-close" id="pf-close" title="${esc(qrv.t('common.close'))}">✕</button>
        </div>
        <div class="pf-body">
          <nav class="pf-nav">${nav}</nav>
          <div class="pf-pane">
            <div class="pf-title">${ICONS[group.key]}<span>${esc(qrv.t('prefs.page.' + current))}</span></div>
            <div class="pf-rows${SETTINGS_PAGES.includes(current) ? '' : ' soon'}">${pageRows(current)}</div>
          </div>
        </div>
        <div class="pf-footer">
          <button type="button" class="btn-secondary" id="pf-cancel">${esc(qrv.t('common.cancel'))}</button>
          <button type="button" class="btn-primary" id="pf-save">${esc(qrv.t('common.save'))}</button>
        </div>
      </div>
    </div>`;
    bind(host);
  }

  function bind(host) {
    for (const item of host.querySelectorAll('[data-page]')) {
      item.addEventListener('click', () => {
        store.ui.prefsPage = item.getAttribute('data-page');
        qrv.renderDialog();
      });
    }
    for (const t of host.querySelectorAll('[data-toggle]')) {
      t.addEventListener('click', () => {
        const key = t.getAttribute('data-toggle');
        draft()[key] = valueOf(key) === false;
        qrv.renderDialog();
      });
    }
    for (const d of host.querySelectorAll('[data-dropdown]')) {
      d.addEventListener('click', () => {
        if (closeMenu) closeMenu();
        else openMenu(d, d.getAttribute('data-dropdown'));
      });
    }
    for (const b of host.querySelectorAll('[data-browse]')) {
      b.addEventListener('click', async () => {
        const key = b.getAttribute('data-browse');
        let picked = null;
        try {
          picked = await qrv.invoke('pick_folder', {});
        } catch (e) {
          picked = null; // like a cancelled dialog
        }
        if (typeof picked === 'string' && picked !== '' && isRecord(store.ui.prefsDraft)) {
          draft()[key] = picked;
          if (store.ui.dialog === 'preferences') qrv.renderDialog();
        }
      });
    }
    host.querySelector('#pf-close').addEventListener('click', discard);
    host.querySelector('#pf-cancel').addEventListener('click', discard);
    host.querySelector('#pf-save').addEventListener('click', save);
  }

  function openMenu(anchor, key) {
    const current = currentOption(key);
    const items = DROPDOWNS[key]().map(([v, l]) =>
      `<div data-value="${esc(v)}"${v === current[0] ? ' class="selected"' : ''}>${esc(label(l))}</div>`).join('');
    closeMenu = qrv.dropdownMenu(anchor, anchor.closest('.pf'), items, (value) => {
      store_(key, value);
      qrv.renderDialog();
    }, { className: 'pf-menu', onClose: () => {
      closeMenu = null;
    } });
  }

  function discard() {
    store.ui.prefsDraft = null;
    qrv.closeDialog();
  }

  let saving = false;

  async function save() {
    const edited = draft();
    if (!isRecord(edited) || saving) return;
    saving = true;
    const before = store.prefs ? store.prefs.language : undefined;
    const languageChanged = edited.language !== before;
    if (isRecord(store.prefs)) Object.assign(store.prefs, edited);
    else store.prefs = edited;
    qrv.applyCodecDefaults();
    try {
      await qrv.savePrefs();
    } finally {
      saving = false;
    }
    store.ui.prefsDraft = null;
    qrv.closeDialog();
    if (languageChanged) {
      qrv.track('language_changed', { from: before === undefined || before === null ? 'system' : before, to: edited.language });
      await qrv.applyLanguage();
    }
  }

  qrv.dialogs.preferences = { render };
  qrv.onMenu('app.preferences', () => {
    store.ui.prefsDraft = null;
    store.ui.prefsPage = 'general';
    qrv.openDialog('preferences');
  });
})();
