// The start dialog after an import: start from scratch or from a start preset; favourite presets come
// first, and the dialog can be turned off. Both choices are settings.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = (v) => globalThis.qrvEsc(v);

  const STAR = '<svg viewBox="0 0 16 16" aria-hidden="true"><path d="M8 1.5l1.9 4.1 4.5.5-3.4 3 1 4.4L8 11.3l-3.9 2.2 1-4.4-3.4-3 4.5-.5z" stroke="currentColor" stroke-width="1.2" stroke-linejoin="round"/></svg>';
  const CHECK = '<svg viewBox="0 0 12 10" aria-hidden="true"><path d="M1 5l3.5 3.5L11 1" fill="none" stroke="currentColor" stroke-width="2"/></svg>';
  const SCRATCH_ICON = '<svg class="ec-icon" viewBox="0 0 32 32" aria-hidden="true"><rect x="5" y="5" width="22" height="22" rx="3" fill="none" stroke="currentColor" stroke-width="1.6"/><path d="M16 11v10M11 16h10" stroke="currentColor" stroke-width="1.6"/></svg>';
  const PRESET_ICON = '<svg class="ec-icon" viewBox="0 0 32 32" aria-hidden="true"><circle cx="16" cy="16" r="11" fill="none" stroke="currentColor" stroke-width="1.6"/><circle cx="16" cy="16" r="5" fill="none" stroke="currentColor" stroke-width="1.6"/></svg>';

  const presets = () => (Array.isArray(globalThis.QRV_PRESETS) ? globalThis.QRV_PRESETS : []);
  const favourites = () => (store.prefs && Array.isArray(store.prefs.favourite_presets) ? store.prefs.favourite_presets : []);

  // A preset's text in the interface language while the file still holds the English text of its key.
  function presetText(preset, field) {
    const own = preset[field];
    const i18n = globalThis.qrvI18n;
    const key = 'preset.' + preset.id + '.' + field;
    const english = i18n.source(key);
    return english !== undefined && english === own ? i18n.t(key) : own;
  }

  // Favourites first; file order within each group.
  function ordered() {
    const fav = favourites();
    const list = presets();
    return list.filter((p) => fav.includes(p.id)).concat(list.filter((p) => !fav.includes(p.id)));
  }

  function toggleFavourite(id) {
    if (!store.prefs) return;
    const fav = favourites().slice();
    const at = fav.indexOf(id);
    if (at >= 0) fav.splice(at, 1);
    else fav.push(id);
    store.prefs.favourite_presets = fav;
    q.savePrefs();
    q.renderDialog();
  }

  function applyPreset(preset) {
    if (typeof q.actions.applyPreset === 'function') q.actions.applyPreset(preset);
    q.track('preset_applied', { preset: preset.id });
    q.closeDialog();
  }

  q.dialogs['edit-choice'] = {
    render(host) {
      const showAgain = !(store.prefs && store.prefs.show_edit_choice === false);
      const fav = favourites();
      const rows = ordered().map((p) => `
        <div class="ec-row" data-preset="${esc(p.id)}">
          <div class="ec-text">
            <div class="ec-name">${esc(presetText(p, 'name'))}</div>
            <div class="ec-desc">${esc(presetText(p, 'description'))}</div>
          </div>
          <button type="button" class="ec-star${fav.includes(p.id) ? ' on' : ''}" data-star="${esc(p.id)}" title="${esc(q.t('ec.favourite'))}">${STAR}</button>
        </div>`).join('');
      host.innerHTML = `
        <div class="modal-backdrop below-topbar">
          <div class="modal edit-choice">
            <div class="modal-header"><span>${esc(q.t('ec.title'))}</span></div>
            <div class="ec-cols">
              <div class="ec-scratch">
                ${SCRATCH_ICON}
                <div class="ec-title">${esc(q.t('ec.scratch'))}</div>
                <div class="ec-sub">${esc(q.t('ec.scratch_sub'))}</div>
                <button type="button" class="btn-primary" data-act="start">${esc(q.t('ec.start'))}</button>
                <div class="ec-dont checkbox${showAgain ? '' : ' on'}" data-act="dont-show">
                  <span class="box">${showAgain ? '' : CHECK}</span><span>${esc(q.t('ec.dont_show'))}</span>
                </div>
              </div>
              <div class="ec-presets">
                ${PRESET_ICON}
                <div class="ec-title">${esc(q.t('ec.preset'))}</div>
                <div class="ec-sub">${esc(q.t('ec.preset_sub'))}</div>
                <div class="ec-list">${rows}</div>
              </div>
            </div>
          </div>
        </div>`;
      host.querySelector('[data-act="start"]').addEventListener('click', () => q.closeDialog());
      const dont = host.querySelector('[data-act="dont-show"]');
      dont.addEventListener('click', () => {
        if (!store.prefs) return;
        store.prefs.show_edit_choice = store.prefs.show_edit_choice === false;
        const off = store.prefs.show_edit_choice === false;
        dont.classList.toggle('on', off);
        dont.querySelector('.box').innerHTML = off ? CHECK : '';
        q.savePrefs();
      });
      for (const star of host.querySelectorAll('[data-star]')) {
        star.addEventListener('click', (ev) => {
          ev.stopPropagation();
          toggleFavourite(star.getAttribute('data-star'));
        });
      }
      for (const row of host.querySelectorAll('[data-preset]')) {
        row.addEventListener('click', () => {
          const preset = presets().find((p) => p.id === row.getAttribute('data-preset'));
          if (preset) applyPreset(preset);
        });
      }
    },
  };
})();
