// Frame interpolation section of the sidebar: frame rate and slow motion (drawn also while collapsed),
// and the interpolation model it will use.
(function () {
  const win = globalThis;
  const qrv = win.qrv;
  const esc = (v) => win.qrvEsc(v);
  const t = (key, params) => qrv.t(key, params);
  let options = null;

  // The options module loads on its own; until then both dropdowns have no options.
  import('../lib/interpolation.mjs').then((m) => {
    options = m;
    qrv.sidebar.redraw();
  });

  function srcFps(input) {
    if (!input) return 30;
    if (qrv.timeline && typeof qrv.timeline.fpsOf === 'function') return qrv.timeline.fpsOf(input);
    const [num, den] = String(input.fps).split('/').map(Number);
    const f = Math.round(den ? num / den : num);
    return Number.isFinite(f) && f > 0 ? f : 30;
  }

  function modelName(store) {
    const rife = win.qrvModels.catalogue(store).find((m) => m && m.arch === 'rife');
    return rife ? rife.name : 'Flow';
  }

  function body(store, input, open) {
    const it = store.tab.filters.interpolation;
    const dd = qrv.sidebar.dropdown;
    let html = `<div class="sb-field"><div class="sb-field-label">${esc(t('interp.frame_rate'))}</div>
      ${dd('frameRate', options ? options.frameRateOptions(srcFps(input)) : [], it.frameRate)}</div>
      <div class="sb-field"><div class="sb-field-label">${esc(t('interp.slow_motion'))}</div>
      ${dd('slowMotion', options ? options.slowMotionOptions() : [], it.slowMotion)}</div>`;
    if (open) {
      html += `<div class="sb-field"><div class="sb-field-label">${esc(t('interp.model'))}</div>
        ${dd('interp-model', [{ id: 'flow', label: modelName(store) }], 'flow', { disabled: true })}</div>`;
    }
    return html;
  }

  function bind(section, store) {
    qrv.sidebar.bindDropdowns(section, (key, id) => {
      if (key !== 'frameRate' && key !== 'slowMotion') return;
      store.tab.filters.interpolation[key] = id;
      const neutral = key === 'frameRate' ? 'original' : 'none';
      if (id !== neutral) store.tab.filters.interpolation.on = true;
      qrv.sidebar.redraw();
    });
  }

  qrv.fxSections.interpolation = { body, bind, summary: true };
})();
