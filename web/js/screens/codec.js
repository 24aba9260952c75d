// The sidebar's Codec settings tab: the output format of previews and exports.
(function () {
  const win = globalThis;
  const qrv = win.qrv;
  const esc = (v) => win.qrvEsc(v);
  const t = (key, params) => qrv.t(key, params);

  function row(label, control) {
    return `<div class="cd-row"><span class="cd-label">${esc(t(label))}</span><span class="cd-control">${control}</span></div>`;
  }

  function render(host, store) {
    if (!store.tab) {
      host.innerHTML = '';
      return;
    }
    const c = store.tab.codec;
    const sb = qrv.sidebar;
    host.innerHTML = `<div class="sb cd">
      <div class="cd-hint">${esc(t('codec.hint'))}</div>
      ${row('codec.output_type', sb.segmented('data-cd-type', [
        { id: 'video', label: t('codec.video') },
        { id: 'imageseq', label: t('codec.image_seq'), disabled: true },
      ], c.outputType))}
      ${row('codec.codec', sb.dropdown('codec', [{ id: 'h264', label: 'H264' }, { id: 'h265', label: 'H265' }], c.codec))}
      ${row('codec.profile', sb.dropdown('profile', [{ id: 'high', label: t('codec.profile_high') }], c.profile, { disabled: true }))}
      ${row('codec.bitrate', sb.segmented('data-cd-bitrate', [
        { id: 'dynamic', label: t('codec.dynamic') },
        { id: 'constant', label: t('codec.constant') },
      ], c.bitrate))}
      ${row('codec.quality', sb.segmented('data-cd-quality', [
        { id: 'low', label: t('codec.q.low') },
        { id: 'medium', label: t('codec.q.medium') },
        { id: 'high', label: t('codec.q.high') },
      ], c.quality))}
      ${row('codec.audio', sb.dropdown('audio', [
        { id: 'copy', label: t('codec.audio_copy') },
        { id: 'denoise', label: t('codec.audio_denoise') },
        { id: 'none', label: t('common.none') },
      ], c.audio))}
      ${row('codec.container', sb.dropdown('container', [{ id: 'mp4', label: 'mp4' }, { id: 'mov', label: 'mov' }], c.container))}
    </div>`;
    sb.bindDropdowns(host, (key, id) => {
      store.tab.codec[key] = id;
      sb.redraw();
    });
    for (const [attr, field] of [['data-cd-type', 'outputType'], ['data-cd-bitrate', 'bitrate'], ['data-cd-quality', 'quality']]) {
      for (const b of host.querySelectorAll(`[${attr}]`)) {
        b.addEventListener('click', () => {
          store.tab.codec[field] = b.getAttribute(attr);
          sb.redraw();
        });
      }
    }
  }

  qrv.codec = { render };
})();
