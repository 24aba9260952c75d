// Stabilization section of the sidebar: mode, strength and jitter (drawn only while expanded). Its
// controls carry their own attributes, so the enhancement handlers never act on them.
(function () {
  const win = globalThis;
  const qrv = win.qrv;
  const esc = (v) => win.qrvEsc(v);
  const t = (key, params) => qrv.t(key, params);

  function body(store) {
    const s = store.tab.filters.stabilization;
    const sb = qrv.sidebar;
    return `<div class="sb-field"><div class="sb-field-label">${esc(t('stab.mode'))}</div>${sb.segmented('data-stab-mode', [
      { id: 'autocrop', label: t('stab.autocrop') },
      { id: 'full', label: t('stab.full') },
    ], s.mode)}</div>
      <div class="sb-toggle-row"><span>${esc(t('adj.strength'))}</span>
        <input type="range" class="slider" min="0" max="100" step="1" value="${esc(s.strength)}" data-stab-strength>
        <span class="sb-value">${esc(s.strength)}</span></div>
      <div class="sb-toggle-row"><span>${esc(t('stab.jitter'))}</span>${sb.toggle(s.jitter, 'data-stab-jitter')}</div>`;
  }

  function bind(section, store) {
    for (const b of section.querySelectorAll('[data-stab-mode]')) {
      b.addEventListener('click', () => {
        store.tab.filters.stabilization.mode = b.getAttribute('data-stab-mode');
        qrv.sidebar.redraw();
      });
    }
    const jitter = section.querySelector('[data-stab-jitter]');
    if (jitter) {
      jitter.addEventListener('click', () => {
        store.tab.filters.stabilization.jitter = !store.tab.filters.stabilization.jitter;
        qrv.sidebar.redraw();
      });
    }
    qrv.sidebar.bindSlider(section.querySelector('[data-stab-strength]'), (v) => {
      store.tab.filters.stabilization.strength = v;
    });
  }

  qrv.fxSections.stabilization = { body, bind };
})();
