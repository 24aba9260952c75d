// Update check and update dialog (`update`): the automatic and menu checks of the release feed, the
// top-bar block with the number of newer releases, snoozing, and "Update now" with its progress.
(function () {
  const qrv = globalThis.qrv;
  const store = qrv.store;
  const esc = globalThis.qrvEsc;
  const I = globalThis.qrvI18n;

  const SNOOZE = [
    { days: 1, key: 'upd.snooze.day' },
    { days: 7, key: 'upd.snooze.week' },
    { days: 0, key: 'upd.snooze.never' },
  ];
  // updError holds this marker for the refusal while jobs run, so that the note follows a language change.
  const JOBS_RUNNING = 'upd.jobs_running';

  let lastReleases = [];
  let closeMenu = null; // closes the open snooze menu

  const errText = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
  const snoozeOption = () => SNOOZE.find((o) => o.days === store.ui.snoozeChoice) || SNOOZE[0];
  const releasesOf = (props) => (props && Array.isArray(props.releases) ? props.releases : []);
  const newest = (releases) => (releases.length && releases[0] ? String(releases[0].version) : '');

  function noteText(e) {
    return e === JOBS_RUNNING ? qrv.t('upd.jobs_running') : qrv.errorText(e);
  }

  // The feed's calendar day, whatever the local time zone.
  function releaseDate(text) {
    return I.date(text, { year: '2-digit', month: 'numeric', day: 'numeric', timeZone: 'UTC' }) || String(text || '');
  }

  function statusText(pct) {
    return pct >= 100 ? qrv.t('upd.installing') : qrv.t('upd.downloading', { pct });
  }

  function showBlock() {
    const block = qrv.el('update-block');
    if (!block) return;
    block.classList.toggle('hidden', !store.ui.updateCount);
    qrv.renderTopbar();
  }

  function openWith(releases) {
    store.ui.updError = null;
    qrv.openDialog('update', { releases });
  }

  async function checkUpdates(manual) {
    let info;
    try {
      info = await qrv.invoke('updates_check', { ignoreSnooze: !!manual });
    } catch (e) {
      qrv.log('updates_check failed: ' + errText(e));
      if (manual) qrv.flashError(qrv.errorText(e));
      return;
    }
    qrv.log('updates_check: ' + String(JSON.stringify(info)).slice(0, 200));
    const releases = info && Array.isArray(info.releases) ? info.releases : [];
    lastReleases = releases;
    store.ui.updateCount = releases.length;
    showBlock();
    if (releases.length > 0) {
      openWith(releases);
      qrv.track('update_prompt', { action: 'shown', version: newest(releases) });
    } else if (manual) {
      qrv.flashError(qrv.t('upd.up_to_date'), true);
    }
  }

  // ---- dialog ----

  const ICON = '<svg viewBox="0 0 46 46" aria-hidden="true"><path d="M16 13l18 10-18 10z" fill="#171717"/></svg>';
  const CHEVRON = '<svg class="upd-chev" viewBox="0 0 14 8" aria-hidden="true"><path d="M1 1l6 6 6-6" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>';
  const CARET = '<svg class="caret" viewBox="0 0 12 8" aria-hidden="true"><path d="M1 1.5l5 5 5-5" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>';

  function releaseHtml(r, i) {
    const notes = Array.isArray(r.notes) ? r.notes : [];
    const link = r.notes_url
      ? `<button type="button" class="link upd-notes-link" data-release="${i}">${esc(qrv.t('upd.notes'))}</button>`
      : '';
    return `<div class="upd-release">
      <div class="upd-chip-row"><span class="upd-chip"><b>${esc(r.version)}</b> ${esc(releaseDate(r.date))}</span>${link}</div>
      ${notes.length ? `<ul class="upd-notes">${notes.map((n) => `<li>${esc(n)}</li>`).join('')}</ul>` : ''}
    </div>`;
  }

  function render(host, st, props) {
    const ui = store.ui;
    const releases = releasesOf(props);
    const installing = ui.updInstall !== null && ui.updInstall !== undefined;
    let note;
    let footer;
    if (installing) {
      const pct = ui.updInstall.pct || 0;
      note = '<div class="upd-note"></div>';
      footer = `<div class="upd-footer upd-progress">
        <span class="upd-status" id="upd-status">${esc(statusText(pct))}</span>
        <div class="upd-bar"><div id="upd-bar-fill" style="width:${pct}%"></div></div>
      </div>`;
    } else {
      const err = ui.updError;
      note = err !== null && err !== undefined
        ? `<div class="upd-note error" title="${esc(noteText(err))}">${esc(noteText(err))}</div>`
        : `<div class="upd-note">${esc(qrv.t('upd.admin_note'))}</div>`;
      footer = `<div class="upd-footer">
        <span class="upd-dont">${esc(qrv.t('upd.dont_show_for'))}</span>
        <button type="button" class="dropdown upd-snooze-choice" id="upd-snooze-choice"><span>${esc(qrv.t(snoozeOption().key))}</span>${CARET}</button>
        <span class="upd-spacer"></span>
        <button type="button" class="btn-secondary" id="upd-snooze">${esc(qrv.t('upd.snooze'))}</button>
        <button type="button" class="btn-primary" id="upd-install">${esc(qrv.t('upd.install'))}</button>
      </div>`;
    }
    if (closeMenu) closeMenu();
    host.innerHTML = `<div class="modal-backdrop below-topbar">
      <div class="modal upd${installing ? ' installing' : ''}" role="dialog">
        <div class="upd-head">
          <div class="upd-icon">${ICON}</div>
          <div class="upd-heading">
            <div class="upd-title">${esc(qrv.t('upd.title'))}</div>
            <div class="upd-product">Qorvin</div>
          </div>
          <button type="button" class="modal-close" id="upd-close" title="${esc(qrv.t('common.close'))}"${installing ? ' disabled' : ''}>✕</button>
        </div>
        <div class="upd-list">
          <div class="upd-group">${CHEVRON}<span>${esc(qrv.t('upd.your_updates'))}</span><span class="upd-count">• ${esc(qrv.t('upd.count', { count: releases.length }))}</span></div>
          ${releases.map(releaseHtml).join('')}
        </div>
        ${note}
        ${footer}
      </div>
    </div>`;
    bind(host, releases, installing);
  }

  function bind(host, releases, installing) {
    for (const link of host.querySelectorAll('.upd-notes-link')) {
      link.addEventListener('click', () => {
        const r = releases[Number(link.getAttribute('data-release'))];
        if (r && r.notes_url) qrv.openUrl(r.notes_url);
      });
    }
    if (installing) return; // only the release notes links react while installing
    host.querySelector('#upd-close').addEventListener('click', () => {
      store.ui.updError = null;
      qrv.closeDialog();
    });
    const choice = host.querySelector('#upd-snooze-choice');
    choice.addEventListener('click', () => {
      if (closeMenu) closeMenu();
      else openMenu(choice);
    });
    host.querySelector('#upd-snooze').addEventListener('click', () => snooze(releases));
    host.querySelector('#upd-install').addEventListener('click', () => install(releases));
  }

  function openMenu(anchor) {
    const current = snoozeOption();
    const items = SNOOZE.map((o) =>
      `<div data-value="${o.days}"${o === current ? ' class="selected"' : ''}>${esc(qrv.t(o.key))}</div>`).join('');
    closeMenu = qrv.dropdownMenu(anchor, anchor.parentNode, items, (value) => {
      store.ui.snoozeChoice = Number(value);
      qrv.renderDialog();
    }, { className: 'upd-snooze-menu', above: true, onClose: () => {
      closeMenu = null;
    } });
  }

  async function snooze(releases) {
    qrv.track('update_prompt', { action: 'snooze', version: newest(releases) });
    try {
      await qrv.invoke('updates_snooze', { days: snoozeOption().days });
    } catch (e) {
      // The prompt closes all the same.
    }
    if (store.prefs) {
      // A later save of the Preferences then keeps the snooze date.
      try {
        store.prefs = await qrv.invoke('prefs_get', {});
      } catch (e) {
        // The old record stays.
      }
    }
    qrv.closeDialog();
  }

  function jobsRunning() {
    const list = qrv.runner && typeof qrv.runner.list === 'function' ? qrv.runner.list() : store.jobs;
    return (list || []).some((j) => j && (j.state === 'queued' || j.state === 'running'));
  }

  async function install(releases) {
    const ui = store.ui;
    if (jobsRunning()) {
      // The restart would end the renders.
      ui.updError = JOBS_RUNNING;
      qrv.renderDialog();
      return;
    }
    qrv.track('update_prompt', { action: 'install', version: newest(releases) });
    ui.updError = null;
    ui.updInstall = { pct: 0 };
    qrv.renderDialog();
    const bridge = globalThis.__QRV__;
    const channel = bridge && typeof bridge.Channel === 'function'
      ? new bridge.Channel((msg) => {
        if (!ui.updInstall) return;
        const total = msg ? msg.total : null;
        const pct = !total ? 0 : Math.min(100, Math.floor((Number(msg.downloaded) * 100) / total));
        ui.updInstall.pct = pct;
        // Only the bar and the status text change per message.
        const fill = qrv.el('upd-bar-fill');
        if (fill) fill.style.width = `${pct}%`;
        const status = qrv.el('upd-status');
        if (status) status.textContent = statusText(pct);
      })
      : null;
    try {
      await qrv.invoke('updates_install', { onProgress: channel });
      // The program restarts.
    } catch (e) {
      ui.updInstall = null;
      ui.updError = errText(e);
      qrv.renderDialog();
    } finally {
      if (channel && typeof channel.close === 'function') channel.close();
    }
  }

  qrv.checkUpdates = checkUpdates;
  qrv.dialogs.update = { render };
  qrv.onMenu('account.check_updates', () => checkUpdates(true));
  const block = qrv.el('update-block');
  if (block) block.addEventListener('click', () => openWith(lastReleases));
})();
