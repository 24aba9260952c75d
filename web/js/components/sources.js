// Sources drawer: the imported videos as tiles (switch, add, close one or all), and the two close actions
// that the File menu uses too.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = globalThis.qrvEsc;
  const doc = globalThis.document;
  const t = (key, params) => q.t(key, params);
  const ignore = () => {};

  function pausePlayer() {
    if (q.player) q.player.pause();
  }

  function saveProject() {
    if (q.project && typeof q.project.save === 'function') q.project.save();
  }

  function previewIdsOf(path) {
    return (store.jobs || []).filter((j) => j.kind === 'preview' && j.inputPath === path).map((j) => j.id);
  }

  function toEmpty() {
    store.project.activeInput = null;
    // Gives the video decoders back now that nothing is shown.
    if (q.player) q.player.sync();
    q.closeDrawer();
    q.setScreen('empty');
  }

  function closeInput(index) {
    const inputs = store.project.inputs;
    if (index === null || index === undefined || !Number.isInteger(index) || index < 0 || index >= inputs.length) return;
    pausePlayer();
    const shown = q.activeInput();
    const [gone] = inputs.splice(index, 1);
    const ids = previewIdsOf(gone.path);
    if (ids.length && q.previews && typeof q.previews.remove === 'function') q.previews.remove(ids);
    saveProject();
    if (!inputs.length) {
      toEmpty();
      return;
    }
    // Closing another input leaves the video on screen as it was: the same clip, frame, zoom and view.
    const stays = inputs.indexOf(shown);
    if (stays >= 0) {
      store.project.activeInput = stays;
      q.render();
      return;
    }
    const active = store.project.activeInput === null || store.project.activeInput === undefined ? 0 : store.project.activeInput;
    q.activateInput(Math.min(active, inputs.length - 1));
    q.render();
  }

  function closeAllInputs() {
    pausePlayer();
    if (q.previews && typeof q.previews.clear === 'function') q.previews.clear();
    store.project.inputs.splice(0);
    saveProject();
    toEmpty();
  }

  function thumbSrc(input) {
    const first = Array.isArray(input.thumbs) && input.thumbs.length ? String(input.thumbs[0]) : '';
    if (!first) return 'data:,';
    return first.startsWith('data:') ? first : 'data:image/jpeg;base64,' + first;
  }

  function removeMenus() {
    for (const m of doc.querySelectorAll('.src-menu')) m.remove();
  }

  function openMore(button, index) {
    removeMenus();
    const input = store.project.inputs[index];
    if (!input) return;
    const menu = doc.createElement('div');
    menu.className = 'src-menu ctx-menu';
    const rows = [
      [t('common.show_in_finder'), () => q.invoke('show_in_finder', { path: input.path }).catch(ignore)],
      [t('sources.close_input'), () => closeInput(index)],
      [t('sources.close_all'), () => closeAllInputs()],
    ];
    for (const [label, run] of rows) {
      const row = doc.createElement('div');
      row.textContent = label;
      row.addEventListener('click', (ev) => {
        ev.stopPropagation();
        menu.remove();
        run();
      });
      menu.append(row);
    }
    doc.body.append(menu);
    const r = button.getBoundingClientRect();
    menu.style.left = r.right - menu.offsetWidth + 'px';
    menu.style.top = r.top - 4 - menu.offsetHeight + 'px';
    globalThis.setTimeout(() => doc.addEventListener('click', removeMenus, { once: true }), 0);
  }

  function render(host) {
    const inputs = store.project.inputs;
    const icons = q.icons || {};
    const tiles = inputs.map((input, i) => `<div class="src-tile${i === store.project.activeInput ? ' active' : ''}" data-index="${i}">`
      + `<img alt="" draggable="false" src="${esc(thumbSrc(input))}"><div class="src-caption"><span class="src-name">${esc(input.name)}</span>`
      + `<button type="button" class="src-more" data-more="${i}" title="${esc(t('common.more'))}">${icons.dots || '…'}</button></div></div>`);
    host.innerHTML = '<div class="drawer sources"><div class="drawer-header">'
      + `<div class="src-title">${icons.clapper || ''}<span>${esc(t('sources.title'))}</span></div>`
      + `<div class="src-head-right"><button type="button" class="src-export-all" id="src-export-all" title="${esc(t('sources.export_all_tip'))}"`
      + `${inputs.length ? '' : ' disabled'}>${esc(t('sources.export_all'))}</button>`
      + `<button type="button" class="modal-close" id="src-close" title="${esc(t('common.close'))}">${icons.x || '×'}</button></div></div>`
      + `<div class="src-body"><div class="src-tile src-add" id="src-add" title="${esc(t('sources.add'))}">${icons.plus || '+'}</div>`
      + `${tiles.join('')}</div></div>`;
    host.querySelector('#src-close').addEventListener('click', () => {
      q.closeDrawer();
      q.render();
    });
    host.querySelector('#src-export-all').addEventListener('click', () => {
      if (typeof q.actions.exportAll === 'function') {
        Promise.resolve(q.actions.exportAll()).catch((e) => q.flashError(q.errorText(e)));
      }
    });
    host.querySelector('#src-add').addEventListener('click', () => {
      Promise.resolve(q.actions.browse()).catch((e) => q.flashError(q.errorText(e)));
    });
    host.querySelectorAll('.src-tile[data-index]').forEach((tile) => {
      tile.addEventListener('click', (ev) => {
        if (ev.target.closest('[data-more]')) return;
        q.activateInput(Number(tile.getAttribute('data-index')));
        saveProject();
        q.render();
      });
    });
    host.querySelectorAll('[data-more]').forEach((btn) => {
      btn.addEventListener('click', (ev) => {
        ev.stopPropagation();
        openMore(btn, Number(btn.getAttribute('data-more')));
      });
    });
  }

  q.drawers.sources = { render };
  q.actions.closeInput = closeInput;
  q.actions.closeAllInputs = closeAllInputs;
})();
