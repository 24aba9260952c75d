// Input settings popover under the top bar's gear button: the active input's rotation (kept in memory
// only) and three switches that are not available yet.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = globalThis.qrvEsc;
  const t = (key) => q.t(key);

  function target() {
    const p = store.project;
    const input = p.activeInput === null || p.activeInput === undefined ? null : p.inputs[p.activeInput];
    return input || { rotation: 0 };
  }

  function render(host) {
    const input = target();
    const icons = q.icons || {};
    const rot = [0, 90, 180, 270].map((r) => `<button type="button" class="pop-rot${input.rotation === r ? ' on' : ''}" data-rot="${r}">${r}</button>`);
    // These labels carry their own line break markup.
    const soon = ['input.black_white', 'input.telecined', 'input.color_override'].map((key) => `<div class="pop-row">`
      + `<span class="pop-label">${t(key)}</span><input type="checkbox" class="pop-soon" title="${esc(t('common.coming_soon'))}" disabled></div>`);
    host.innerHTML = '<div class="popover-layer" id="input-settings-layer"><div class="popover input-settings">'
      + `<div class="pop-header"><span>${esc(t('topbar.input_settings'))}</span><span>`
      + `<button type="button" class="modal-close" id="input-reset" title="${esc(t('input.reset'))}">${icons.reset || '↺'}</button>`
      + `<button type="button" class="modal-close" id="input-close" title="${esc(t('common.close'))}">${icons.x || '×'}</button></span></div>`
      + `<div class="pop-row"><span class="pop-label">${esc(t('input.rotation'))}</span><span class="segmented">${rot.join('')}</span></div>`
      + `${soon.join('')}</div></div>`;
    host.querySelectorAll('[data-rot]').forEach((btn) => {
      btn.addEventListener('click', () => {
        input.rotation = Number(btn.getAttribute('data-rot'));
        q.renderDialog();
      });
    });
    host.querySelector('#input-reset').addEventListener('click', () => {
      input.rotation = 0;
      q.renderDialog();
    });
    host.querySelector('#input-close').addEventListener('click', () => q.closeDialog());
    const layer = host.querySelector('#input-settings-layer');
    layer.addEventListener('click', (ev) => {
      if (ev.target === layer) q.closeDialog();
    });
  }

  q.dialogs['input-settings'] = { render };

  const gear = globalThis.document.getElementById('input-settings-btn');
  if (gear) {
    gear.addEventListener('click', () => {
      if (store.ui.dialog === 'input-settings') q.closeDialog();
      else q.openDialog('input-settings');
    });
  }
})();
