// The empty screen: shown while the project has no input; a click anywhere browses for videos.
(function () {
  const q = globalThis.qrv;
  const esc = (v) => globalThis.qrvEsc(v);

  const CLAPPER = `<svg class="empty-icon" viewBox="0 0 64 64" aria-hidden="true">
    <path d="M8 26h48v28a4 4 0 0 1-4 4H12a4 4 0 0 1-4-4z"/>
    <path d="M8 26l-2-9a3 3 0 0 1 2.3-3.6l40-8.8a3 3 0 0 1 3.6 2.3L54 16z"/>
    <path d="M18 12l7 8M30 9.4l7 8M42 6.8l7 8"/></svg>`;
  const FOLDER = `<svg viewBox="0 0 20 18" aria-hidden="true"><path d="M1.5 4.5a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>`;

  // The documentation page on the maker's site (the site address is a setting).
  function guideUrl() {
    const prefs = q.store.prefs;
    const site = prefs && typeof prefs.site_url === 'string' && prefs.site_url ? prefs.site_url : 'https://qorvin.co';
    return site.replace(/\/+$/, '') + '/docs';
  }

  q.screens.empty = {
    render(host) {
      host.innerHTML = `
        <div class="empty" data-act="browse">
          <div class="empty-center">
            ${CLAPPER}
            <div class="empty-title">${esc(q.t('empty.drop'))}</div>
            <div class="empty-or">${esc(q.t('empty.or'))}</div>
            <button type="button" class="btn-primary">${FOLDER}<span>${esc(q.t('empty.browse'))}</span></button>
            <div class="error hidden" id="empty-error"></div>
          </div>
          <div class="empty-footer">
            <div class="empty-hint">${esc(q.t('empty.hint'))}</div>
            <button type="button" class="link" data-act="guide">${esc(q.t('empty.guide'))}</button>
          </div>
        </div>`;
      host.querySelector('[data-act="guide"]').addEventListener('click', (ev) => {
        ev.stopPropagation();
        q.openUrl(guideUrl());
      });
      host.querySelector('[data-act="browse"]').addEventListener('click', (ev) => {
        // The error line's own action button does its own thing.
        if (ev.target && ev.target.closest && ev.target.closest('.flash-action')) return;
        q.actions.browse();
      });
    },
  };
})();
