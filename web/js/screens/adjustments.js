// The workspace's right-hand sidebar: the Adjustments tab with its filter sections (enhancement built in,
// the others from the section registry) and the shared dropdown of the sidebar and the codec tab. Every
// control writes straight into the active tab's records and redraws the workspace.
(function () {
  const win = globalThis;
  const doc = win.document;
  const qrv = win.qrv;
  const esc = (v) => win.qrvEsc(v);
  const t = (key, params) => qrv.t(key, params);
  const icon = (name) => (qrv.icons && qrv.icons[name]) || '';
  const SECTIONS = ['enhancement', 'interpolation', 'hdr', 'stabilization', 'deblur'];
  const ENHANCERS = [undefined, null, 'fgnet', 'esrgan'];

  // The output size module loads on its own; until then the resolution dropdown has no options.
  import('../lib/resolution.mjs').then((m) => {
    qrv.resolution = m;
    redraw();
  });

  function redraw() {
    if (typeof qrv.renderWorkspace === 'function') qrv.renderWorkspace();
    else if (qrv.store.ui.screen === 'workspace') qrv.render();
  }

  const activeInput = () => qrv.activeInput();

  function modelList(store) {
    return win.qrvModels.withAuto(win.qrvModels.catalogue(store).filter((m) => m && ENHANCERS.includes(m.arch)));
  }

  function startingModel(store) {
    const list = modelList(store);
    if (list.some((m) => m.id === 'auto')) return 'auto';
    const pick = list.find((m) => m.recommended) || list.find((m) => m.installed) || list[0];
    return pick ? pick.id : null;
  }

  // --- dropdowns ------------------------------------------------------------------------------------

  const caret = '<svg class="caret" viewBox="0 0 12 8" aria-hidden="true"><path d="M1 1l5 5 5-5" fill="none" stroke="currentColor"/></svg>';

  // A dropdown showing the current option's label (the first option's when the value is unknown).
  function dropdown(key, options, value, extra) {
    const current = options.find((o) => o.id === value) || options[0];
    const disabled = extra && extra.disabled;
    return `<div class="dropdown${disabled ? ' disabled' : ''}" data-dd="${esc(key)}" data-value="${esc(value)}">
      <span class="dd-label">${esc(current ? current.label : '')}</span>${caret}
      <template>${options.map((o) => `<div data-opt="${esc(o.id)}"${o.id === value ? ' class="selected"' : ''}>${esc(o.label)}</div>`).join('')}</template>
    </div>`;
  }

  // Opens or closes a dropdown's list in place; picking an option hands it to pick(key, id).
  function bindDropdowns(root, pick) {
    for (const dd of root.querySelectorAll('[data-dd]')) {
      if (dd.classList.contains('disabled')) continue;
      dd.addEventListener('click', (ev) => {
        const opt = ev.target.closest('[data-opt]');
        if (opt) {
          ev.stopPropagation();
          closeDropdowns();
          pick(dd.getAttribute('data-dd'), opt.getAttribute('data-opt'));
          return;
        }
        const open = dd.querySelector('.dropdown-menu');
        closeDropdowns();
        if (open) return;
        const tpl = dd.querySelector('template');
        if (!tpl || !tpl.content.childElementCount) return;
        const list = doc.createElement('div');
        list.className = 'dropdown-menu';
        list.append(tpl.content.cloneNode(true));
        dd.append(list);
      });
    }
  }

  function closeDropdowns(except) {
    for (const m of doc.querySelectorAll('.dropdown .dropdown-menu')) {
      if (!except || !except.contains(m)) m.remove();
    }
  }
  doc.addEventListener('click', (ev) => closeDropdowns(ev.target.closest && ev.target.closest('[data-dd]')), true);

  const toggle = (on, attrs) => `<button type="button" class="toggle${on ? ' on' : ''}" ${attrs}></button>`;
  const segmented = (attr, options, value) =>
    `<div class="segmented">${options
      .map((o) => `<button type="button" ${attr}="${esc(o.id)}"${o.id === value ? ' class="on"' : ''}${o.disabled ? ' disabled' : ''}>${esc(o.label)}</button>`)
      .join('')}</div>`;

  // --- sections -------------------------------------------------------------------------------------

  const F = (store) => store.tab.filters;
  const isSoon = (key) => key !== 'enhancement' && !qrv.fxSections[key];

  function expanded(store, key) {
    const choice = store.ui.sbOpen[key];
    if (isSoon(key)) return choice === true;
    const section = F(store)[key];
    return !!(section && section.on) && choice !== false;
  }

  function lockText(store, key) {
    const f = F(store);
    if (key === 'enhancement' && f.enhancement.on && f.enhancement.resolution !== 'original') return t('adj.lock.enhancement');
    if (key === 'interpolation' && f.interpolation.on && (f.interpolation.frameRate !== 'original' || f.interpolation.slowMotion !== 'none')) {
      return t('adj.lock.interpolation');
    }
    return null;
  }

  function turnOn(store, key) {
    store.tab.filters[key].on = true;
    if (key !== 'enhancement') return;
    if (!store.tab.filters.enhancement.model) store.tab.filters.enhancement.model = startingModel(store);
    const input = activeInput(store);
    if (store.tab.filters.enhancement.resolution === 'original' && input && Math.max(input.w, input.h) < 3840) {
      store.tab.filters.enhancement.resolution = '3840x2160';
    }
  }

  function head(store, key) {
    const open = expanded(store, key);
    const lock = lockText(store, key);
    const section = F(store)[key];
    let right;
    if (isSoon(key)) right = `<button type="button" class="toggle disabled" disabled title="${esc(t('common.coming_soon'))}"></button>`;
    else if (lock) right = `<button type="button" class="icon-btn sb-lock" data-lock="${key}" title="${esc(lock)}">${icon('lock') || padlock}</button>`;
    else right = toggle(section && section.on, `data-switch="${key}"`);
    return `<div class="ws-sb-head" data-head="${key}">
      <span class="sb-chevron${open ? ' open' : ''}">${chevron(open)}</span>
      <span class="sb-label">${esc(t('fx.' + key))}</span><span class="sb-spacer"></span>${right}
    </div>`;
  }

  const padlock = '<svg viewBox="0 0 12 14" width="12" height="14" aria-hidden="true"><rect x="1" y="6" width="10" height="7" rx="1" fill="currentColor"/><path d="M3 6V4a3 3 0 0 1 6 0v2" fill="none" stroke="currentColor"/></svg>';
  const chevron = (open) =>
    `<svg viewBox="0 0 10 10" width="10" height="10" aria-hidden="true"><path d="${open ? 'M1 3l4 4 4-4' : 'M3 1l4 4-4 4'}" fill="none" stroke="currentColor"/></svg>`;

  function resolutionControl(store, input) {
    const enh = F(store).enhancement;
    const options = qrv.resolution && input ? qrv.resolution.resolutionOptions(input) : [];
    return `<div class="sb-field"><div class="sb-field-label">${esc(t('adj.output_resolution'))}</div>${dropdown('resolution', options, enh.resolution)}</div>`;
  }

  function stars(store, input, list) {
    const auto = list.some((m) => m.id === 'auto');
    const routed = auto ? win.qrvModels.resolve('auto', input, list) : null;
    return (m) => m.id !== 'auto' && (auto ? routed && routed.id === m.id : !!m.recommended);
  }

  function modelChooser(store, input) {
    const enh = F(store).enhancement;
    const list = modelList(store);
    const starred = stars(store, input, list);
    const describe = (m) => win.qrvModels.describe(m) || '';
    if (store.ui.modelView === 'list') {
      return `<div class="sb-models sb-list">${list
        .map((m) => {
          const sel = m.id === enh.model ? ' selected' : '';
          const tip = esc(describe(m));
          if (m.featured) {
            return `<div class="sb-model-row featured${sel}" data-model="${esc(m.id)}" title="${tip}">
              <div><b>${esc(m.name)}</b>${m.badge ? ` <span class="badge">${esc(m.badge)}</span>` : ''}</div><div class="sb-desc">${tip}</div></div>`;
          }
          return `<div class="sb-model-row${sel}" data-model="${esc(m.id)}" title="${tip}"><span class="sb-name">${esc(m.name)}</span>
            <span class="sb-star">${starred(m) ? '★' : ''}</span><span class="sb-desc">${tip}</span></div>`;
        })
        .join('')}</div>`;
    }
    const idx = list.findIndex((m) => m.id === enh.model);
    const shift = 65 - 196 * Math.max(idx, 0);
    return `<div class="sb-grid"><div class="sb-strip" style="transform:translateX(${shift}px)">${list
      .map((m) => `<div class="sb-card${m.id === enh.model ? ' selected' : ''}" data-model="${esc(m.id)}" title="${esc(describe(m))}">
        ${m.cover ? `<img alt="" data-hide-broken src="${esc(m.cover)}">` : ''}
        <div class="sb-card-name">${esc(m.name)}${starred(m) ? ' ★' : ''}</div><div class="sb-desc">${esc(describe(m))}</div>
        ${m.id === enh.model ? `<span class="sb-check">${icon('check') || '✓'}</span>` : ''}</div>`)
      .join('')}</div>
      <div class="sb-grid-foot"><button type="button" class="icon-btn" data-arrow="-1">‹</button>
        <span>${esc(t('adj.models_count', { count: list.length }))}</span>
        <span class="sb-dots">${list.map((m, i) => `<i class="${i === idx ? 'on' : ''}"></i>`).join('')}</span>
        <button type="button" class="icon-btn" data-arrow="1">›</button></div></div>`;
  }

  function enhancementBody(store, input, open) {
    const enh = F(store).enhancement;
    let html = resolutionControl(store, input);
    if (!open) return html;
    const list = modelList(store);
    html += `<div class="sb-field"><div class="sb-field-label">${esc(t('adj.video_type'))}</div>${segmented('data-vt', [
      { id: 'progressive', label: t('adj.vt.progressive') },
      { id: 'interlaced', label: t('adj.vt.interlaced') },
      { id: 'interlaced-prog', label: t('adj.vt.interlaced_prog'), disabled: true },
    ], enh.videoType)}</div>`;
    html += `<div class="sb-field"><div class="sb-field-label sb-row">${esc(t('adj.ai_model'))}<span class="sb-spacer"></span>
      <button type="button" class="icon-btn${store.ui.modelView !== 'list' ? ' on' : ''}" data-view="grid" title="${esc(t('adj.grid_view'))}">▦</button>
      <button type="button" class="icon-btn${store.ui.modelView === 'list' ? ' on' : ''}" data-view="list" title="${esc(t('adj.list_view'))}">☰</button></div>
      ${modelChooser(store, input)}</div>`;
    if (enh.model === 'auto') {
      const routed = win.qrvModels.resolve('auto', input, list);
      html += `<div class="sb-note">${t('adj.auto_uses', { model: esc(routed.name || routed.id) })}</div>`;
    }
    if (input && input.content === 'graphic' && list.some((m) => m.id === 'anime') && enh.model !== 'anime' && enh.model !== 'auto') {
      html += `<div class="sb-note">${esc(t('adj.graphic_hint'))} <button type="button" class="link" data-use-anime>${esc(t('adj.use_anime'))}</button></div>`;
    }
    html += `<div class="sb-field"><div class="sb-field-label">${esc(t('adj.focus_fix'))}</div>${segmented('data-ff', [
      { id: 'off', label: t('adj.ff.off') },
      { id: 'normal', label: t('adj.ff.normal'), disabled: true },
      { id: 'strong', label: t('adj.ff.strong'), disabled: true },
    ], enh.focusFix)}</div>`;
    html += `<div class="sb-toggle-row"><span>${esc(t('adj.deflicker'))}</span>${toggle(enh.deflicker, 'data-deflicker')}</div>`;
    html += `<div class="sb-toggle-row"><span>${esc(t('adj.face_recovery'))}</span>${toggle(enh.faceRecovery.on, 'data-face')}</div>`;
    if (enh.faceRecovery.on) {
      html += `<div class="sb-toggle-row"><span>${esc(t('adj.strength'))}</span>
        <input type="range" class="slider" min="0" max="100" step="1" value="${esc(enh.faceRecovery.strength)}" data-face-strength>
        <span class="sb-value">${esc(enh.faceRecovery.strength)}</span></div>`;
    }
    return html;
  }

  function soonBody(key) {
    const note = key === 'hdr' ? 'adj.soon.hdr' : 'adj.soon.deblur';
    return `<div class="sb-field"><div class="sb-field-label">${esc(t('adj.ai_model'))}</div>
      ${dropdown('soon-' + key, [{ id: key, label: t('fx.' + key) }], key, { disabled: true })}</div>
      <div class="sb-soon">${esc(t(note))} ${esc(t('adj.soon.future'))}</div>`;
  }

  function sectionMarkup(store, input, key) {
    const open = expanded(store, key);
    let body = '';
    if (key === 'enhancement') body = enhancementBody(store, input, open);
    else if (isSoon(key)) body = open ? soonBody(key) : '';
    else {
      const entry = qrv.fxSections[key];
      if (open || entry.summary) body = entry.body(store, input, open);
    }
    return `<section class="sb-section${open ? ' open' : ''}" data-section="${key}">${head(store, key)}${body ? `<div class="ws-sb-body">${body}</div>` : ''}</section>`;
  }

  function selectModel(store, id, withEvent) {
    store.tab.filters.enhancement.model = id;
    if (withEvent) qrv.track('model_selected', { model: id, mode: id === 'auto' ? 'auto' : 'manual' });
    redraw();
  }

  function bindEnhancement(root, store) {
    const sec = root.querySelector('[data-section="enhancement"]');
    if (!sec) return;
    bindDropdowns(sec, (key, id) => {
      if (key !== 'resolution') return;
      store.tab.filters.enhancement.resolution = id;
      if (id !== 'original' && !store.tab.filters.enhancement.on) turnOn(store, 'enhancement');
      redraw();
    });
    const on = (sel, fn) => {
      for (const node of sec.querySelectorAll(sel)) node.addEventListener('click', () => fn(node));
    };
    on('[data-vt]', (b) => {
      store.tab.filters.enhancement.videoType = b.getAttribute('data-vt');
      redraw();
    });
    on('[data-ff]', (b) => {
      store.tab.filters.enhancement.focusFix = b.getAttribute('data-ff');
      redraw();
    });
    on('[data-view]', (b) => {
      store.ui.modelView = b.getAttribute('data-view');
      redraw();
    });
    on('[data-model]', (b) => selectModel(store, b.getAttribute('data-model'), true));
    on('[data-use-anime]', () => selectModel(store, 'anime', true));
    on('[data-arrow]', (b) => {
      const list = modelList(store);
      if (!list.length) return;
      const idx = list.findIndex((m) => m.id === store.tab.filters.enhancement.model);
      const next = Math.min(list.length - 1, Math.max(0, idx + Number(b.getAttribute('data-arrow'))));
      selectModel(store, list[next].id, false);
    });
    on('[data-deflicker]', () => {
      store.tab.filters.enhancement.deflicker = !store.tab.filters.enhancement.deflicker;
      redraw();
    });
    on('[data-face]', () => {
      store.tab.filters.enhancement.faceRecovery.on = !store.tab.filters.enhancement.faceRecovery.on;
      redraw();
    });
    bindSlider(sec.querySelector('[data-face-strength]'), (v) => {
      store.tab.filters.enhancement.faceRecovery.strength = v;
    });
  }

  // Sliders write on every move and update only their number, so a drag is never interrupted.
  function bindSlider(input, write) {
    if (!input) return;
    input.addEventListener('input', () => {
      const v = Math.round(Number(input.value));
      write(v);
      const shown = input.parentElement && input.parentElement.querySelector('.sb-value');
      if (shown) shown.textContent = String(v);
    });
  }

  function bindHeads(root, store) {
    for (const h of root.querySelectorAll('[data-head]')) {
      const key = h.getAttribute('data-head');
      h.addEventListener('click', (ev) => {
        if (ev.target.closest('[data-switch]')) {
          if (F(store)[key].on) store.tab.filters[key].on = false;
          else {
            store.ui.sbOpen[key] = true;
            turnOn(store, key);
          }
          redraw();
          return;
        }
        if (ev.target.closest('[data-lock]')) {
          qrv.flashError(lockText(store, key), true);
          return;
        }
        if (ev.target.closest('.toggle')) return;
        if (!isSoon(key) && !F(store)[key].on) {
          store.ui.sbOpen[key] = true;
          turnOn(store, key);
        } else {
          store.ui.sbOpen[key] = !expanded(store, key);
        }
        redraw();
      });
    }
  }

  // Where each sidebar tab was scrolled to: every redraw builds a new host, and a change made at the
  // bottom of the list must not throw the view back to the top.
  const scrolled = {};

  function keepScroll(host, tab) {
    host.scrollTop = scrolled[tab] || 0;
    host.onscroll = () => {
      scrolled[tab] = host.scrollTop;
    };
  }

  function render(host, store) {
    if (store.ui.sidebarTab !== 'adjustments') {
      if (qrv.codec) qrv.codec.render(host, store);
      keepScroll(host, 'codec');
      return;
    }
    if (!store.tab) {
      host.innerHTML = '';
      return;
    }
    const input = activeInput(store);
    host.innerHTML = `<div class="sb">${SECTIONS.map((k) => sectionMarkup(store, input, k)).join('')}</div>`;
    bindHeads(host, store);
    bindEnhancement(host, store);
    for (const key of SECTIONS) {
      const entry = qrv.fxSections[key];
      const sec = host.querySelector(`[data-section="${key}"]`);
      if (entry && sec && sec.querySelector('.ws-sb-body')) entry.bind(sec, store);
    }
    keepScroll(host, 'adjustments');
  }

  function applyPreset(preset) {
    const store = qrv.store;
    const sections = (preset && preset.filters) || {};
    for (const key of Object.keys(sections)) {
      const fields = sections[key];
      if (!fields || typeof fields !== 'object' || !store.tab.filters[key]) continue;
      for (const field of Object.keys(fields)) store.tab.filters[key][field] = JSON.parse(JSON.stringify(fields[field]));
    }
    if (store.tab.filters.enhancement.on && !store.tab.filters.enhancement.model) {
      store.tab.filters.enhancement.model = startingModel(store);
    }
    redraw();
  }

  qrv.sidebar = { render, dropdown, bindDropdowns, bindSlider, toggle, segmented, redraw, activeInput, modelList, startingModel };
  qrv.actions.applyPreset = applyPreset;
})();
