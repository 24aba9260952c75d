// Model download screen (shown once while no model is installed) and the Model manager dialog: two views
// of one selection of catalogue models, applied with one models_apply; plus the download progress block.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = (v) => globalThis.qrvEsc(v);
  const MiB = 1048576;
  const GiB = 1073741824;
  const DONE_LINGER_MS = 1500;

  const CHECK = '<svg viewBox="0 0 12 10" aria-hidden="true"><path d="M1 5l3.5 3.5L11 1" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
  const CHEVRON = '<svg class="mm-chev" viewBox="0 0 8 14" aria-hidden="true"><path d="M1 1l6 6-6 6" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>';

  function sizeText(bytes) {
    const b = Number(bytes) || 0;
    const i18n = globalThis.qrvI18n;
    if (b < GiB) return i18n.number(Math.round(b / MiB), { useGrouping: false }) + 'MB';
    return i18n.number(b / GiB, { maximumFractionDigits: 1, useGrouping: false }) + 'GB';
  }

  const catalogue = () => (Array.isArray(store.models) ? store.models : []);
  const loadFailed = () => !!store.modelsError && catalogue().length === 0;

  function selection() {
    if (!Array.isArray(store.ui.modelSelection)) {
      store.ui.modelSelection = catalogue().filter((m) => m.installed).map((m) => m.id);
    }
    return store.ui.modelSelection;
  }

  function changeSet() {
    const sel = selection();
    const add = catalogue().filter((m) => !m.installed && sel.includes(m.id));
    const remove = catalogue().filter((m) => m.installed && !sel.includes(m.id));
    const bytes = (list) => list.reduce((sum, m) => sum + (Number(m.size_bytes) || 0), 0);
    return { add, remove, addBytes: bytes(add), removeBytes: bytes(remove), empty: !add.length && !remove.length };
  }

  function groupOf(model) {
    const arch = model.arch;
    if (!arch || arch === 'fgnet' || arch === 'esrgan') return 'enhancement';
    if (arch === 'rife') return 'interpolation';
    return 'others';
  }

  function toggle(id) {
    const sel = selection();
    const at = sel.indexOf(id);
    if (at >= 0) sel.splice(at, 1);
    else sel.push(id);
    q.render();
  }

  function checkbox(on, attrs) {
    return `<span class="checkbox${on ? ' on' : ''}"${attrs || ''}><span class="box">${on ? CHECK : ''}</span></span>`;
  }

  // One row per model; `full` adds the description.
  function modelRows(models, full) {
    const sel = selection();
    const M = globalThis.qrvModels;
    return models.map((m) => `
      <div class="${full ? 'md-row' : 'mm-row'}" data-model="${esc(m.id)}">
        ${checkbox(sel.includes(m.id))}
        <div class="md-text">
          <div class="${full ? 'md-name' : 'mm-name'}">${esc(M.name(m))}</div>
          ${full ? `<div class="md-desc">${esc(M.describe(m))}</div>` : ''}
        </div>
        <div class="md-size">${esc(sizeText(m.size_bytes))}</div>
      </div>`).join('');
  }

  function bindRows(host) {
    for (const row of host.querySelectorAll('[data-model]')) {
      row.addEventListener('click', () => toggle(row.getAttribute('data-model')));
    }
  }

  // Applies the selection (download screen, Model manager, development hook); `after` follows. A failure
  // is shown once `after` has run, so it lands on the screen the user is left on.
  async function applySelection(after) {
    if (changeSet().empty) {
      await after();
      return;
    }
    const ui = store.ui;
    ui.modelsApplying = true;
    q.render();
    let failure = null;
    try {
      await q.invoke('models_apply', { selected: selection().slice() });
    } catch (e) {
      failure = e;
    }
    ui.modelsApplying = false;
    await q.loadModels();
    ui.modelSelection = null;
    await after();
    if (failure !== null) q.flashError(q.errorText(failure));
  }

  async function finish() {
    if (store.prefs) {
      store.prefs.models_prompt_done = true;
      await q.savePrefs();
    }
    q.setScreen('empty');
    await q.boot.importKept();
  }

  // The free space is written into the drawn text when it arrives; the answer never redraws the screen,
  // so drawing and asking cannot chase each other.
  let lastSpace = null;
  function querySpace() {
    q.invoke('models_space', {}).then(
      (reply) => {
        const bytes = reply && reply.available_bytes;
        if (typeof bytes !== 'number') return;
        lastSpace = bytes;
        const node = q.el('md-space-available');
        if (node) node.textContent = q.t('models.space_available', { size: sizeText(bytes) });
      },
      () => {},
    );
  }

  function applyLabel(cs) {
    if (store.ui.modelsApplying) return q.t('models.downloading');
    if (cs.add.length) return q.t('models.download_size', { size: sizeText(cs.addBytes) });
    if (cs.remove.length) return q.t('models.uninstall');
    return q.t('models.download_now');
  }

  const downloadScreen = {
    render(host) {
      const models = catalogue();
      const sel = selection();
      const cs = changeSet();
      const allOn = models.length > 0 && models.every((m) => sel.includes(m.id));
      const M = globalThis.qrvModels;
      const list = loadFailed()
        ? `<div class="md-load-error">${esc(q.t('models.load_error'))}</div>`
        : modelRows(models, true);
      const removing = cs.remove.length
        ? `<div class="md-removing">${esc(q.t('models.removing', {
          size: sizeText(cs.removeBytes),
          names: cs.remove.map((m) => M.name(m)).join(', '),
        }))}</div>`
        : '';
      const available = lastSpace === null ? '…' : sizeText(lastSpace);
      host.innerHTML = `
        <div class="md">
          <div class="md-hero"></div>
          <div class="md-pane">
            <div class="md-title">${esc(q.t('models.title'))}</div>
            <div class="md-sub">${esc(q.t('models.sub'))}</div>
            <div class="error hidden" id="models-error"></div>
            ${models.length ? `<div class="md-all" data-act="all">${checkbox(allOn)}<span>${esc(q.t('models.select_all'))}</span></div>` : ''}
            <div class="md-list">${list}</div>
            <div class="md-space">
              <span id="md-space-required">${esc(q.t('models.space_required', { size: sizeText(cs.addBytes) }))}</span>
              <span id="md-space-available">${esc(q.t('models.space_available', { size: available }))}</span>
            </div>
            ${removing}
            <div class="md-actions">
              <button type="button" class="btn-secondary" data-act="later">${esc(q.t('models.later'))}</button>
              <button type="button" class="btn-primary${cs.empty ? ' dim' : ''}" data-act="apply"${store.ui.modelsApplying ? ' disabled' : ''}>${esc(applyLabel(cs))}</button>
            </div>
          </div>
        </div>`;
      bindRows(host);
      const all = host.querySelector('[data-act="all"]');
      if (all) {
        all.addEventListener('click', () => {
          const everyOn = catalogue().length > 0 && catalogue().every((m) => selection().includes(m.id));
          store.ui.modelSelection = everyOn ? [] : catalogue().map((m) => m.id);
          q.render();
        });
      }
      host.querySelector('[data-act="later"]').addEventListener('click', () => {
        q.track('onboarding_step', { step: 'models_prompt_skipped' });
        finish();
      });
      host.querySelector('[data-act="apply"]').addEventListener('click', () => {
        if (store.ui.modelsApplying) return;
        q.track('onboarding_step', { step: 'models_prompt_downloaded' });
        applySelection(finish);
      });
      querySpace();
    },
  };

  // The Model manager's groups in their order; the inactive ones have no models yet.
  const GROUPS = [
    { key: 'stabilization', label: 'mm.group.stabilization' },
    { key: 'others', label: 'mm.group.others', open: 'mmOpenOthers' },
    { key: 'deblur', label: 'mm.group.deblur' },
    { key: 'interpolation', label: 'mm.group.interpolation', open: 'mmOpenFlow' },
    { key: 'enhancement', label: 'mm.group.enhancement', open: 'mmOpen' },
  ];

  function dropSelectionAndClose() {
    store.ui.modelSelection = null;
    q.closeDialog();
  }

  function groupHtml(group) {
    const name = esc(q.t(group.label));
    if (!group.open) {
      return `<div class="mm-group inactive" title="${esc(q.t('common.coming_soon'))}">
        <div class="mm-head">${CHEVRON}${checkbox(false)}<span>${name}</span></div></div>`;
    }
    const models = catalogue().filter((m) => groupOf(m) === group.key);
    const sel = selection();
    const allOn = models.length > 0 && models.every((m) => sel.includes(m.id));
    const open = !!store.ui[group.open];
    const body = loadFailed() ? `<div class="md-load-error">${esc(q.t('models.load_error'))}</div>` : modelRows(models, false);
    return `<div class="mm-group${open ? ' open' : ''}" data-group="${group.key}">
      <div class="mm-head" data-head="${group.key}">${CHEVRON}${checkbox(allOn, ' data-group-check')}<span>${name}</span></div>
      <div class="mm-body${open ? '' : ' hidden'}">${body}</div></div>`;
  }

  const manager = {
    render(host) {
      const cs = changeSet();
      const applying = store.ui.modelsApplying;
      host.innerHTML = `
        <div class="modal-backdrop below-topbar">
          <div class="modal mm">
            <div class="modal-header"><span>${esc(q.t('mm.title'))}</span>
              <button type="button" class="modal-close" data-act="close" title="${esc(q.t('common.close'))}">&#x2715;</button></div>
            <div class="mm-top">
              <div class="mm-hint">${esc(q.t('mm.hint'))}</div>
              <div class="mm-count">${esc(q.t('mm.selected', { n: selection().length, total: catalogue().length }))}</div>
            </div>
            <div class="mm-groups">${GROUPS.map(groupHtml).join('')}</div>
            <div class="mm-footer">
              <button type="button" class="btn-secondary" data-act="cancel">${esc(q.t('common.cancel'))}</button>
              <button type="button" class="btn-primary${cs.empty ? ' dim' : ''}" data-act="confirm"${applying ? ' disabled' : ''}>${esc(applying ? q.t('mm.working') : q.t('mm.confirm'))}</button>
            </div>
          </div>
        </div>`;
      bindRows(host);
      for (const head of host.querySelectorAll('[data-head]')) {
        const group = GROUPS.find((g) => g.key === head.getAttribute('data-head'));
        head.addEventListener('click', (ev) => {
          const box = ev.target && ev.target.closest ? ev.target.closest('[data-group-check]') : null;
          if (box) {
            const ids = catalogue().filter((m) => groupOf(m) === group.key).map((m) => m.id);
            const sel = selection();
            if (ids.length && ids.every((id) => sel.includes(id))) {
              store.ui.modelSelection = sel.filter((id) => !ids.includes(id));
            } else {
              for (const id of ids) if (!sel.includes(id)) sel.push(id);
            }
          } else {
            store.ui[group.open] = !store.ui[group.open];
          }
          q.renderDialog();
        });
      }
      host.querySelector('[data-act="close"]').addEventListener('click', dropSelectionAndClose);
      host.querySelector('[data-act="cancel"]').addEventListener('click', dropSelectionAndClose);
      host.querySelector('[data-act="confirm"]').addEventListener('click', () => {
        if (store.ui.modelsApplying) return;
        applySelection(() => q.closeDialog());
      });
    },
  };

  // The progress block at the upper right: models downloading or failed, one row each.
  function updateProgressBlock() {
    const map = store.ui.modelsProgress || {};
    const shown = Object.keys(map).filter((id) => !(map[id].done && !map[id].error));
    let block = q.el('models-progress');
    if (!shown.length) {
      if (block) block.remove();
      return;
    }
    if (!block) {
      block = document.createElement('div');
      block.id = 'models-progress';
      block.className = 'models-progress';
      document.body.appendChild(block);
    }
    const M = globalThis.qrvModels;
    block.innerHTML = shown.map((id) => {
      const p = map[id];
      const entry = catalogue().find((m) => m.id === id);
      const name = entry ? M.name(entry) : id;
      const failed = !!p.error;
      const pct = p.total > 0 ? Math.round((p.received * 100) / p.total) : 0;
      return `<div class="mp-row${failed ? ' failed' : ''}" data-model="${esc(id)}"><span class="mp-name">${esc(name)}</span>
        <span class="mp-state">${esc(failed ? q.t('job.failed') : pct + '%')}</span></div>`;
    }).join('');
  }

  function onProgress(event) {
    const p = event && event.payload;
    if (!p || typeof p.id !== 'string') return;
    if (!store.ui.modelsProgress) store.ui.modelsProgress = {};
    const map = store.ui.modelsProgress;
    map[p.id] = p;
    if (p.done && !p.error) {
      setTimeout(() => {
        // A newer report for the same model (a new download) stays.
        if (map[p.id] === p) delete map[p.id];
        updateProgressBlock();
      }, DONE_LINGER_MS);
    }
    updateProgressBlock();
  }

  q.screens.models = downloadScreen;
  q.dialogs['model-manager'] = manager;
  q.models = Object.freeze({ sizeText, changeSet, selection, groupOf, applySelection });

  q.onMenu('file.model_manager', () => {
    store.ui.modelSelection = null;
    store.ui.mmOpen = false;
    store.ui.mmOpenFlow = false;
    store.ui.mmOpenOthers = false;
    q.openDialog('model-manager');
  });
  q.listen('models-progress', onProgress);
  q.listen('dev-models-apply', (event) => {
    const ids = event && event.payload && Array.isArray(event.payload.ids) ? event.payload.ids.slice() : [];
    store.ui.modelSelection = ids;
    q.log('dev-models-apply ' + ids.join(','));
    applySelection(() => {
      q.log('models applied; installed=' + catalogue().filter((m) => m.installed).map((m) => m.id).join(','));
      return finish();
    });
  });
})();
