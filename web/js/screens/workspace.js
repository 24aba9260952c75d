// Workspace screen: tab strips, filter summaries, player, transport, timeline, sidebar and bottom bar;
// the view modes, transport and In/Out actions, their menu ids and bare-key shortcuts, the shared icon
// set, and the live refresh that keeps player, timeline, tab icons and badges current while jobs run.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = globalThis.qrvEsc;
  const doc = globalThis.document;
  const t = (key, params) => q.t(key, params);
  const ignore = () => {};

  const svg = (vb, body) => `<svg viewBox="${vb}" aria-hidden="true" fill="none" stroke="currentColor" `
    + `stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round">${body}</svg>`;
  const icons = {
    cube: svg('0 0 16 16', '<path d="M8 1.5l6 3.2v6.6L8 14.5l-6-3.2V4.7z"/><path d="M2 4.7l6 3.3 6-3.3M8 8v6.5"/>'),
    x: svg('0 0 12 12', '<path d="M2.5 2.5l7 7M9.5 2.5l-7 7"/>'),
    plus: svg('0 0 16 16', '<path d="M8 2v12M2 8h12"/>'),
    fx: svg('0 0 16 16', '<path d="M3 13l4-10M9 6l4 6M13 6l-4 6M4 7h4"/>'),
    dots: svg('0 0 16 16', '<circle cx="3" cy="8" r="1"/><circle cx="8" cy="8" r="1"/><circle cx="13" cy="8" r="1"/>'),
    toStart: svg('0 0 16 16', '<path d="M3 3v10M13 3L6 8l7 5z"/>'),
    stepBack: svg('0 0 16 16', '<path d="M11 3L5 8l6 5z"/>'),
    play: svg('0 0 16 16', '<path d="M4 2.5l9 5.5-9 5.5z" fill="currentColor"/>'),
    pause: svg('0 0 16 16', '<path d="M5 3v10M11 3v10" stroke-width="2.4"/>'),
    stepFwd: svg('0 0 16 16', '<path d="M5 3l6 5-6 5z"/>'),
    toEnd: svg('0 0 16 16', '<path d="M13 3v10M3 3l7 5-7 5z"/>'),
    mute: svg('0 0 16 16', '<path d="M2 6h3l4-3v10l-4-3H2zM11 6l4 4M15 6l-4 4"/>'),
    muteOff: svg('0 0 16 16', '<path d="M2 6h3l4-3v10l-4-3H2zM11.5 5.5a4 4 0 010 5M13.5 3.5a7 7 0 010 9"/>'),
    crop: svg('0 0 16 16', '<path d="M4 1v11h11M1 4h11v11"/>'),
    caret: svg('0 0 12 8', '<path d="M2 2l4 4 4-4"/>'),
    bracketIn: svg('0 0 16 16', '<path d="M7 2H4v12h3M10 8h4"/>'),
    bracketOut: svg('0 0 16 16', '<path d="M9 2h3v12H9M2 8h4"/>'),
    clear: svg('0 0 16 16', '<path d="M3 2v12M13 2v12M6 6l4 4M10 6l-4 4"/>'),
    zoomFit: svg('0 0 16 16', '<path d="M1 5V1h4M11 1h4v4M15 11v4h-4M5 15H1v-4"/>'),
    minus: svg('0 0 12 12', '<path d="M2 6h8"/>'),
    plusSmall: svg('0 0 12 12', '<path d="M6 2v8M2 6h8"/>'),
    previewQueue: svg('0 0 16 16', '<rect x="1.5" y="3" width="13" height="10" rx="1.5"/><path d="M6.5 6v4l3.5-2z"/>'),
    sources: svg('0 0 16 16', '<rect x="1.5" y="2" width="5" height="5" rx="1"/><rect x="9.5" y="2" width="5" height="5" rx="1"/>'
      + '<rect x="1.5" y="9" width="5" height="5" rx="1"/><rect x="9.5" y="9" width="5" height="5" rx="1"/>'),
    exportQueue: svg('0 0 16 16', '<path d="M8 10V2M5 5l3-3 3 3M2 10v4h12v-4"/>'),
    cloud: svg('0 0 18 14', '<path d="M5 12.5h8.5a3.5 3.5 0 00.3-7A5 5 0 004.2 6 3.3 3.3 0 005 12.5z"/>'),
    exportAs: svg('0 0 16 16', '<path d="M9 2h5v5M14 2L7 9M12 10v4H2V4h4"/>'),
    check: svg('0 0 16 16', '<path d="M3 8.5l3.2 3L13 4.5"/>'),
    monitor: svg('0 0 16 16', '<rect x="1.5" y="2" width="13" height="9" rx="1"/><path d="M5 14h6M8 11v3"/>'),
    reset: svg('0 0 16 16', '<path d="M3 8a5 5 0 105-5H5M5 1v2.5h2.5" transform="translate(0 .5)"/>'),
    clapper: svg('0 0 16 16', '<rect x="1.5" y="6" width="13" height="8" rx="1"/><path d="M1.5 6l12-3.5.5 2M5 5l2-3M9 4l2-3"/>'),
    trash: svg('0 0 16 16', '<path d="M2.5 4h11M6 4V2h4v2M4 4l.7 10h6.6L12 4"/>'),
    folder: svg('0 0 16 16', '<path d="M1.5 3.5h5l1.5 2h6.5v8h-13z"/>'),
    chevron: svg('0 0 8 14', '<path d="M1 1l6 6-6 6"/>'),
  };
  q.icons = icons;

  const project = () => q.project || {};
  const libs = () => globalThis.qrvLibs;
  // The player's readers of the active input and the panes serve the whole screen.
  const activeInput = () => q.player.activeInput();
  const visiblePanes = () => q.player.visiblePanes();
  const paneTab = (side) => q.player.paneTab(side);
  const isOriginal = (tab) => q.player.isOriginal(tab);

  function hasFilter(tab) {
    const p = project();
    return typeof p.hasFilter === 'function' ? p.hasFilter(tab) : false;
  }

  function saveProject() {
    const p = project();
    if (typeof p.save === 'function') p.save();
  }

  function hasDonePreview(tab, input) {
    const pv = q.previews;
    if (!input || isOriginal(tab) || !pv || typeof pv.segments !== 'function') return false;
    return (pv.segments(tab.id, input.path) || []).some((s) => s.state === 'done');
  }

  function renderWorkspace() {
    if (store.ui.screen === 'workspace') q.render();
  }

  function rate(input) {
    return q.player ? q.player.fps(input) : 30;
  }

  function timecodeText(seconds) {
    const input = activeInput();
    const L = libs();
    const fps = input ? rate(input) : 30;
    return L ? L.previews.timecode(seconds || 0, fps) : String(seconds);
  }

  // ---- markup ----

  function tabCell(tab, state, input) {
    if (isOriginal(tab)) {
      return `<div class="ws-tab${state}" data-tab="original">${esc(t('ws.original'))}</div>`;
    }
    const lit = hasDonePreview(tab, input);
    const close = state === ''
      ? '' : `<button type="button" class="ws-tab-close" data-close="${esc(tab.id)}" title="${esc(t('common.close'))}">${icons.x}</button>`;
    return `<div class="ws-tab${state}" data-tab="${esc(tab.id)}"><span class="ws-cube${lit ? ' lit' : ''}" `
      + `data-cube="${esc(tab.id)}">${icons.cube}</span><span class="ws-tab-name">${esc(tab.name)}</span>${close}</div>`;
  }

  function stripsHtml(input) {
    const ui = store.ui;
    const tabs = Array.isArray(store.tabs) ? store.tabs : [];
    const panes = ui.panes || { left: 'original', right: null };
    const plus = (side) => `<div class="ws-tab ws-tab-new" data-new="${side}" title="${esc(t('ws.new_tab'))}">${icons.plus}</div>`;
    const ORIGINAL = { id: 'original' };
    if (ui.previewMode === 'single') {
      const selected = panes[ui.activePane] || 'original';
      const cells = [ORIGINAL].concat(tabs).map((tab) => tabCell(tab, tab.id === selected ? ' active' : '', input));
      return `<div class="ws-strip" data-side="single">${cells.join('')}${plus('right')}</div>`;
    }
    const strip = (side, list) => {
      const selected = panes[side] || (side === 'left' ? 'original' : null);
      const on = ui.activePane === side ? ' active' : ' selected';
      const cells = list.map((tab) => tabCell(tab, tab.id === selected ? on : '', input));
      return `<div class="ws-strip" data-side="${side}">${cells.join('')}${plus(side)}</div>`;
    };
    return strip('left', [ORIGINAL].concat(tabs.filter((x) => x.side === 'left')))
      + strip('right', tabs.filter((x) => x.side === 'right'));
  }

  function summaryText(tab, input) {
    const f = tab && tab.filters;
    if (isOriginal(tab) || !f) return t('ws.no_adjustments');
    const parts = [];
    const M = globalThis.qrvModels;
    if (f.enhancement && f.enhancement.on) {
      const id = f.enhancement.model;
      const list = M.catalogue(store);
      let text = t('fx.enhancement');
      if (id === 'auto' && M) {
        const m = M.resolve('auto', input, list);
        text += ' ' + t('ws.fx.auto_model', { model: m ? M.name(m) || m.id : '' });
      } else if (id) {
        const m = list.find((x) => x && x.id === id);
        text += ' ' + t('ws.fx.model_auto', { model: m && M ? M.name(m) || id : id });
      }
      parts.push(text);
    }
    if (f.interpolation && f.interpolation.on) parts.push(t('fx.interpolation'));
    if (f.hdr && f.hdr.on) parts.push(t('fx.hdr_short'));
    if (f.stabilization && f.stabilization.on) {
      const mode = f.stabilization.mode === 'full' ? t('fx.stab.full_short') : t('fx.stab.autocrop_short');
      parts.push(t('fx.stabilization') + ' ' + mode);
    }
    if (f.deblur && f.deblur.on) parts.push(t('fx.deblur'));
    return parts.length ? parts.join(' · ') : t('ws.no_adjustments');
  }

  function summaryHtml(input) {
    return visiblePanes().map((side) => {
      const inactive = store.ui.previewMode !== 'single' && side !== store.ui.activePane;
      return `<div class="ws-fx${inactive ? ' inactive' : ''}" data-side="${side}"><span class="ws-fx-icon">${icons.fx}</span>`
        + `<span class="ws-fx-text">${esc(summaryText(paneTab(side), input))}</span>`
        + `<button type="button" class="ws-fx-more" title="${esc(t('common.more'))}">${icons.dots}</button></div>`;
    }).join('');
  }

  function durationId() {
    return (store.prefs && store.prefs.preview_duration) || '2s';
  }

  function controlsHtml() {
    const ui = store.ui;
    const zoomLabel = (ui.zoom || 'fit') === 'fit' ? t('ws.zoom.fit_pct') : ui.zoom + ' %';
    const muted = q.player ? q.player.muted : true;
    const L = libs();
    const renderLabel = L ? L.previews.buttonLabel(durationId()) : '';
    const b = (action, icon, key) => `<button type="button" class="ws-tbtn" data-act="${action}" title="${esc(t(key))}">${icon}</button>`;
    return `<div class="ws-timecode" id="ws-timecode">${timecodeText(ui.playhead)}</div>`
      + `<div class="ws-transport">${b('toStart', icons.toStart, 'player.to_start')}${b('stepBack', icons.stepBack, 'player.step_back')}`
      + `<button type="button" class="ws-tbtn ws-play" id="ws-play" data-act="play" title="${esc(t('player.play_long'))}">`
      + `${ui.playing ? icons.pause : icons.play}</button>`
      + `${b('stepFwd', icons.stepFwd, 'player.step_forward')}${b('toEnd', icons.toEnd, 'player.to_end')}</div>`
      + '<div class="ws-controls-right">'
      + `<button type="button" class="ws-tbtn" id="ws-mute" data-act="mute" title="${esc(t('player.sound'))}">${muted ? icons.mute : icons.muteOff}</button>`
      + `<button type="button" class="ws-tbtn" disabled title="${esc(t('player.crop'))}">${icons.crop}</button>`
      + `<button type="button" class="ws-zoom" id="ws-zoom">${esc(zoomLabel)}${icons.caret}</button>`
      + `<div class="ws-render${hasFilter(paneTab(ui.activePane)) ? '' : ' hidden'}" id="ws-render">`
      + `<button type="button" class="ws-render-main" id="ws-render-main" title="${esc(t('ws.render_tip'))}">${esc(renderLabel)}</button>`
      + `<button type="button" class="ws-render-menu" id="ws-render-menu" title="${esc(t('ws.render_length'))}">${icons.caret}</button></div>`
      + '</div>';
  }

  function bottomHtml(input) {
    const ui = store.ui;
    const noMarks = !input || !input.trim || (input.trim.in === null && input.trim.out === null);
    const z = Number(ui.tlZoom) || 0;
    const on = (name) => (ui.drawer === name ? ' on' : '');
    const b = (action, icon, key, extra) => `<button type="button" class="ws-tbtn${extra || ''}" data-act="${action}" title="${esc(t(key))}">${icon}</button>`;
    return '<div class="ws-bottom-left">'
      + b('markIn', icons.bracketIn, 'ws.tip.mark_in') + b('markOut', icons.bracketOut, 'ws.tip.mark_out')
      + b('clearInOut', icons.clear, 'ws.tip.clear_in_out', noMarks ? ' dim' : '') + b('timelineFit', icons.zoomFit, 'ws.tip.timeline_fit')
      + `<div class="ws-tl-zoom" title="${esc(t('ws.tip.timeline_zoom'))}">`
      + `<button type="button" class="ws-tbtn${z > 0 ? '' : ' dim'}" id="ws-tl-minus">${icons.minus}</button>`
      + `<div class="ws-tl-zoom-track" id="ws-tl-track"><div class="ws-tl-zoom-knob" id="ws-tl-knob" style="left:calc(${z * 100}% - ${z * 12}px)"></div></div>`
      + `<button type="button" class="ws-tbtn${z >= 1 ? ' dim' : ''}" id="ws-tl-plus">${icons.plusSmall}</button></div></div>`
      + `<button type="button" class="ws-bb ws-bb-pq${on('preview-queue')}" id="ws-btn-preview-queue" data-drawer="preview-queue">`
      + `${icons.previewQueue}<span>${esc(t('queue.preview_queue'))}</span><span class="badge hidden" id="ws-badge-pq"></span></button>`
      + `<button type="button" class="ws-bb ws-bb-src${on('sources')}" id="ws-btn-sources" data-drawer="sources" title="${esc(t('ws.tip.sources'))}">`
      + `${icons.sources}<span>${esc(t('sources.title'))}</span></button>`
      + `<button type="button" class="ws-bb ws-bb-xq${on('export-queue')}" id="ws-btn-export-queue" data-drawer="export-queue">`
      + `${icons.exportQueue}<span>${esc(t('queue.export_queue'))}</span><span class="badge hidden" id="ws-badge-xq"></span>`
      + '<span class="badge failed hidden" id="ws-badge-xq-failed"></span></button>'
      + `<button type="button" class="ws-bb ws-bb-cloud" disabled>${icons.cloud}<span>${esc(t('ws.cloud_export'))}</span></button>`
      + `<button type="button" class="ws-bb ws-bb-export" id="ws-btn-export-as" title="${esc(t('ws.tip.export_as'))}">`
      + `${icons.exportAs}<span>${esc(t('ws.export_as'))}</span></button>`
      + `<button type="button" class="ws-bb ws-bb-more" id="ws-btn-export-more" title="${esc(t('ws.export_more'))}">${icons.caret}</button>`;
  }

  function render(host) {
    const ui = store.ui;
    const input = activeInput();
    const cls = ['workspace', 'mode-' + ui.previewMode];
    if (ui.fullPreview) cls.push('full-preview');
    if (ui.hideFilters) cls.push('no-sidebar');
    const two = ui.previewMode !== 'single';
    const html = `<div class="${cls.join(' ')}"><div class="ws-main">`
      + `<div id="ws-strips" class="ws-tabs${two ? ' two' : ''}">${stripsHtml(input)}</div>`
      + `<div id="ws-summary" class="ws-fxs">${summaryHtml(input)}</div>`
      + '<div id="ws-player" class="ws-player"></div>'
      + `<div id="ws-controls" class="ws-controls">${controlsHtml()}</div>`
      + '<div id="ws-timeline" class="ws-timeline"></div>'
      + '<div id="workspace-error" class="error hidden"></div></div>'
      + '<aside id="ws-sidebar" class="ws-sidebar"><div class="ws-sb-tabs">'
      + `<button type="button" class="ws-sb-tab${ui.sidebarTab !== 'codec' ? ' on' : ''}" data-sbtab="adjustments">${esc(t('ws.adjustments'))}</button>`
      + `<button type="button" class="ws-sb-tab${ui.sidebarTab === 'codec' ? ' on' : ''}" data-sbtab="codec">${esc(t('ws.codec_settings'))}</button>`
      + '</div><div id="ws-sidebar-body" class="ws-sidebar-body"></div></aside>'
      + `<footer id="ws-bottom" class="ws-bottom">${bottomHtml(input)}</footer></div>`;
    const shown = host.firstElementChild;
    const player = shown && shown.classList.contains('workspace') ? shown.querySelector('#ws-player') : null;
    if (player && q.player && player.contains(q.player.root)) replaceAround(shown, q.h(html), player);
    else host.innerHTML = html;
    bind(host);
    if (q.player) q.player.mount(q.el('ws-player'));
    if (input && q.timeline && !ui.fullPreview) q.timeline.render(q.el('ws-timeline'), input, ui.playhead);
    const sb = q.el('ws-sidebar-body');
    if (sb && !ui.fullPreview && !ui.hideFilters && q.sidebar && typeof q.sidebar.render === 'function') {
      q.sidebar.render(sb, store);
    }
    updateBadges();
  }

  // Redraws the shown workspace from `fresh` while its player element stays in the document: a video
  // taken out of the document and put back keeps showing nothing until it plays or seeks again.
  function replaceAround(shown, fresh, player) {
    shown.className = fresh.className;
    const main = shown.querySelector('.ws-main');
    const freshMain = fresh.querySelector('.ws-main');
    const freshPlayer = freshMain.querySelector('#ws-player');
    for (const child of [...main.children]) if (child !== player) child.remove();
    let before = true;
    for (const child of [...freshMain.children]) {
      if (child === freshPlayer) before = false;
      else if (before) main.insertBefore(child, player);
      else main.append(child);
    }
    for (const child of [...shown.children]) if (child !== main) child.remove();
    for (const child of [...fresh.children]) if (child !== freshMain) shown.append(child);
  }

  function updateBadges() {
    const pv = q.previews;
    const pending = pv && typeof pv.pendingCount === 'function' ? pv.pendingCount() : 0;
    const exports = pv && typeof pv.pendingExports === 'function' ? pv.pendingExports() : 0;
    const pq = q.el('ws-badge-pq');
    if (pq) {
      pq.textContent = String(pending);
      pq.classList.toggle('hidden', !pending);
    }
    const xq = q.el('ws-badge-xq');
    if (xq) {
      xq.textContent = String(exports);
      xq.classList.toggle('hidden', !exports);
    }
    const failed = pv && typeof pv.unseenFailures === 'function' ? pv.unseenFailures() : 0;
    const xqFailed = q.el('ws-badge-xq-failed');
    if (xqFailed) {
      xqFailed.textContent = String(failed);
      xqFailed.classList.toggle('hidden', !failed);
    }
    const xqBtn = q.el('ws-btn-export-queue');
    if (xqBtn) xqBtn.classList.toggle('busy', exports > 0);
    const group = q.el('ws-render');
    if (group) group.classList.toggle('hidden', !hasFilter(paneTab(store.ui.activePane)));
  }

  function bind(host) {
    host.querySelectorAll('[data-act]').forEach((node) => {
      node.addEventListener('click', () => {
        const fn = actions[node.getAttribute('data-act')];
        if (fn) fn();
      });
    });
    host.querySelectorAll('[data-tab]').forEach((cell) => {
      cell.addEventListener('click', (ev) => {
        if (ev.target.closest('[data-close]')) return;
        const id = cell.getAttribute('data-tab');
        if (id === 'original') {
          store.ui.panes = Object.assign({}, store.ui.panes, { left: 'original' });
          store.ui.activePane = 'left';
          saveProject();
          renderWorkspace();
        } else if (typeof project().select === 'function') {
          project().select(id);
        }
      });
    });
    host.querySelectorAll('[data-close]').forEach((btn) => {
      btn.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (typeof project().close === 'function') project().close(btn.getAttribute('data-close'));
      });
    });
    host.querySelectorAll('[data-new]').forEach((cell) => {
      cell.addEventListener('click', () => {
        if (typeof project().newTab === 'function') project().newTab(cell.getAttribute('data-new'));
      });
    });
    host.querySelectorAll('.ws-fx[data-side]').forEach((row) => {
      row.addEventListener('click', (ev) => {
        if (ev.target.closest('.ws-fx-more')) return;
        const side = row.getAttribute('data-side');
        if (store.ui.previewMode !== 'single' && side !== store.ui.activePane) {
          store.ui.activePane = side;
          renderWorkspace();
        }
      });
    });
    host.querySelectorAll('[data-sbtab]').forEach((btn) => {
      btn.addEventListener('click', () => {
        store.ui.sidebarTab = btn.getAttribute('data-sbtab');
        renderWorkspace();
      });
    });
    host.querySelectorAll('[data-drawer]').forEach((btn) => {
      btn.addEventListener('click', () => {
        q.openDrawer(btn.getAttribute('data-drawer'));
        for (const other of host.querySelectorAll('[data-drawer]')) {
          other.classList.toggle('on', store.ui.drawer === other.getAttribute('data-drawer'));
        }
        updateBadges();
      });
    });
    const zoomBtn = q.el('ws-zoom');
    if (zoomBtn) {
      zoomBtn.addEventListener('click', () => {
        const win = store.platform && store.platform.os !== 'macos';
        const key = (d) => (win ? 'Ctrl+' + d : '\u2318' + d);
        q.menu(zoomBtn, [
          { label: t('ws.zoom.fit') + '   ' + key('0'), run: () => actions.zoom('fit') },
          { label: '100%   ' + key('1'), run: () => actions.zoom('100') },
          { label: '200%   ' + key('2'), run: () => actions.zoom('200') },
          { label: '400%   ' + key('4'), run: () => actions.zoom('400') },
        ]);
      });
    }
    const renderMain = q.el('ws-render-main');
    if (renderMain) {
      renderMain.addEventListener('click', () => {
        if (typeof q.actions.renderPreview === 'function') q.actions.renderPreview();
      });
    }
    const renderMenu = q.el('ws-render-menu');
    if (renderMenu) {
      renderMenu.addEventListener('click', () => {
        const L = libs();
        if (!L) return;
        const current = L.previews.durationOf(durationId()).id;
        q.menu(renderMenu, L.previews.DURATIONS.map((d) => ({
          label: (d.id === current ? '\u2022  ' : '    ') + d.label,
          run: () => actions.setPreviewDuration(d.id),
        })));
      });
    }
    const exportAs = q.el('ws-btn-export-as');
    if (exportAs) exportAs.addEventListener('click', () => runAction('exportAs'));
    const more = q.el('ws-btn-export-more');
    if (more) {
      more.addEventListener('click', () => {
        q.menu(more, [
          { label: t('ws.export_as'), run: () => runAction('exportAs') },
          { label: t('sources.export_all'), disabled: !store.project.inputs.length, run: () => runAction('exportAll') },
        ]);
      });
    }
    const minus = q.el('ws-tl-minus');
    const plus = q.el('ws-tl-plus');
    if (minus) minus.addEventListener('click', () => q.timeline.setZoom((Number(store.ui.tlZoom) || 0) - 0.1));
    if (plus) plus.addEventListener('click', () => q.timeline.setZoom((Number(store.ui.tlZoom) || 0) + 0.1));
    const track = q.el('ws-tl-track');
    if (track) {
      track.addEventListener('mousedown', (ev) => {
        if (ev.button !== 0) return;
        ev.preventDefault();
        const at = (e) => {
          const r = track.getBoundingClientRect();
          q.timeline.setZoom((e.clientX - r.left - 6) / Math.max(1, r.width - 12));
        };
        at(ev);
        const up = () => {
          globalThis.removeEventListener('mousemove', at);
          globalThis.removeEventListener('mouseup', up);
        };
        globalThis.addEventListener('mousemove', at);
        globalThis.addEventListener('mouseup', up);
      });
    }
  }

  function runAction(name) {
    const fn = q.actions[name];
    if (typeof fn !== 'function') return;
    Promise.resolve(fn()).catch((e) => q.flashError(q.errorText(e)));
  }

  // ---- actions ----

  function withInput(fn) {
    return (...args) => {
      const input = activeInput();
      if (!input || !q.player) return;
      fn(input, ...args);
    };
  }

  function setMark(which) {
    return withInput((input) => {
      const at = store.ui.playhead;
      const trim = input.trim || (input.trim = { in: null, out: null });
      trim[which] = at;
      if (which === 'in' && trim.out !== null && trim.out <= at) trim.out = null;
      if (which === 'out' && trim.in !== null && trim.in >= at) trim.in = null;
      renderWorkspace();
    });
  }

  const actions = {
    toStart: withInput(() => q.player.seek(0)),
    toEnd: withInput((input) => q.player.seek(input.durationSecs)),
    backToIn: withInput((input) => q.player.seek(input.trim && input.trim.in !== null ? input.trim.in : 0)),
    forwardToOut: withInput((input) => q.player.seek(input.trim && input.trim.out !== null ? input.trim.out : input.durationSecs)),
    stepBack: withInput(() => q.player.step(-1)),
    stepFwd: withInput(() => q.player.step(1)),
    play: withInput(() => q.player.toggle()),
    markIn: setMark('in'),
    markOut: setMark('out'),
    clearInOut: withInput((input) => {
      input.trim = { in: null, out: null };
      renderWorkspace();
    }),
    timelineFit: withInput(() => q.timeline.fitRange()),
    mute() {
      if (!q.player) return;
      const muted = q.player.toggleMute();
      const btn = q.el('ws-mute');
      if (btn) btn.innerHTML = muted ? icons.mute : icons.muteOff;
    },
    crop: ignore,
    zoom(id) {
      store.ui.zoom = id;
      if (q.player) q.player.resetPan();
      renderWorkspace();
    },
    setView(mode) {
      if (q.player) q.player.pause();
      if (mode === 'full') {
        store.ui.fullPreview = !store.ui.fullPreview;
        renderWorkspace();
        q.renderTopbar();
        return;
      }
      if (mode !== 'single' && mode !== 'split' && mode !== 'sbs') return;
      store.ui.previewMode = mode;
      if (mode !== 'single' && typeof project().syncPanes === 'function') project().syncPanes();
      saveProject();
      renderWorkspace();
      q.renderTopbar();
    },
    toggleFilters() {
      store.ui.hideFilters = !store.ui.hideFilters;
      renderWorkspace();
    },
    setPreviewDuration(id) {
      if (!store.prefs) return;
      store.prefs.preview_duration = id;
      q.savePrefs();
      const L = libs();
      if (L) q.invoke('menu_set_render_label', { label: L.previews.buttonLabel(id) }).catch(ignore);
      renderWorkspace();
    },
    switchInput(step) {
      const n = store.project.inputs.length;
      if (!n) return;
      const cur = store.project.activeInput === null || store.project.activeInput === undefined ? 0 : store.project.activeInput;
      q.activateInput((((cur + step) % n) + n) % n);
      saveProject();
      renderWorkspace();
    },
    prevVideo: () => actions.switchInput(-1),
    nextVideo: () => actions.switchInput(1),
  };
  Object.assign(q.actions, actions);

  function onPlayhead(seconds) {
    const tc = q.el('ws-timecode');
    if (tc) tc.textContent = timecodeText(seconds);
    if (q.timeline) q.timeline.setPlayhead(seconds);
  }

  function onPlayState(playing) {
    const btn = q.el('ws-play');
    if (btn) btn.innerHTML = playing ? icons.pause : icons.play;
  }

  function refreshLive(job, stateChanged) {
    const changed = stateChanged === undefined ? true : !!stateChanged;
    const drawer = store.ui.drawer;
    if (drawer === 'export-queue' && job) {
      if (job.kind === 'export' && !changed && typeof q.patchExportRow === 'function' && q.patchExportRow(job)) return;
      if (job.kind === 'preview') {
        updateBadges();
        return;
      }
    }
    if (store.ui.screen !== 'workspace') {
      if (drawer) q.renderDrawer();
      return;
    }
    if (q.player) q.player.sync();
    const input = activeInput();
    if (input && q.timeline && !store.ui.fullPreview) q.timeline.render(q.el('ws-timeline'), input, store.ui.playhead);
    for (const cube of doc.querySelectorAll('[data-cube]')) {
      const tab = (store.tabs || []).find((x) => x.id === cube.getAttribute('data-cube'));
      cube.classList.toggle('lit', !!tab && hasDonePreview(tab, input));
    }
    updateBadges();
    if (drawer === 'preview-queue' || drawer === 'export-queue') q.renderDrawer();
  }

  q.screens.workspace = { render };
  q.renderWorkspace = renderWorkspace;
  q.refreshLive = refreshLive;
  q.onPlayhead = onPlayhead;
  q.onPlayState = onPlayState;

  // ---- menu ids, top bar buttons, keys ----

  const menuIds = {
    'view.back_to_in': () => actions.backToIn(),
    'view.step_back': () => actions.stepBack(),
    'view.play': () => actions.play(),
    'view.step_forward': () => actions.stepFwd(),
    'view.forward_to_out': () => actions.forwardToOut(),
    'view.prev_video': () => actions.prevVideo(),
    'view.next_video': () => actions.nextVideo(),
    'view.fit': () => actions.zoom('fit'),
    'view.zoom_100': () => actions.zoom('100'),
    'view.zoom_200': () => actions.zoom('200'),
    'view.zoom_400': () => actions.zoom('400'),
    'view.single': () => actions.setView('single'),
    'view.split': () => actions.setView('split'),
    'view.sbs': () => actions.setView('sbs'),
    'view.full_preview': () => actions.setView('full'),
    'view.hide_filters': () => actions.toggleFilters(),
    'edit.mark_in': () => actions.markIn(),
    'edit.mark_out': () => actions.markOut(),
    'edit.clear_in_out': () => actions.clearInOut(),
    'file.close_input': () => {
      if (typeof q.actions.closeInput === 'function') q.actions.closeInput(store.project.activeInput);
    },
    'file.close_all_inputs': () => {
      if (typeof q.actions.closeAllInputs === 'function') q.actions.closeAllInputs();
    },
  };
  for (const id of Object.keys(menuIds)) q.onMenu(id, menuIds[id]);

  const modes = doc.getElementById('view-modes');
  if (modes) {
    modes.addEventListener('click', (ev) => {
      const btn = ev.target.closest('[data-view]');
      if (btn && !btn.disabled) actions.setView(btn.getAttribute('data-view'));
    });
  }
  const collapse = doc.getElementById('collapse-btn');
  if (collapse) collapse.addEventListener('click', () => actions.toggleFilters());

  function typing(node) {
    if (!node || node === doc.body) return false;
    const tag = node.tagName;
    return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || !!node.isContentEditable;
  }

  doc.addEventListener('keydown', (ev) => {
    if (store.ui.screen !== 'workspace') return;
    if (ev.metaKey || ev.ctrlKey || ev.altKey || typing(doc.activeElement)) return;
    let fn = null;
    const k = ev.key;
    if (ev.code === 'Space' || k === ' ') fn = actions.play;
    else if (k === 'ArrowLeft') fn = ev.shiftKey ? actions.backToIn : actions.stepBack;
    else if (k === 'ArrowRight') fn = ev.shiftKey ? actions.forwardToOut : actions.stepFwd;
    else if (k === 'ArrowUp') fn = actions.prevVideo;
    else if (k === 'ArrowDown') fn = actions.nextVideo;
    else if (ev.shiftKey && ev.code === 'KeyR') fn = actions.clearInOut;
    else if (ev.shiftKey && ev.code === 'Digit1') fn = () => actions.setView('single');
    else if (ev.shiftKey && ev.code === 'Digit2') fn = () => actions.setView('split');
    else if (ev.shiftKey && ev.code === 'Digit3') fn = () => actions.setView('sbs');
    else if (!ev.shiftKey && k === 'i') fn = actions.markIn;
    else if (!ev.shiftKey && k === 'o') fn = actions.markOut;
    if (!fn) return;
    ev.preventDefault();
    fn();
  });
})();
