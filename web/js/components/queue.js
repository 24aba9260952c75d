// The Preview queue popover and the Export queue page (drawers over the workspace), the in-place status
// update of a running export's row, and the small context menu the queues and the workspace share.
(function () {
  const win = globalThis;
  const doc = win.document;
  const qrv = win.qrv;
  const store = qrv.store;
  const esc = (v) => win.qrvEsc(v);
  const t = (key, params) => qrv.t(key, params);
  const ignore = () => {};
  const lib = () => win.qrvLibs.previews;
  const icon = (name) => (qrv.icons && qrv.icons[name]) || '';
  const PENDING = ['queued', 'running'];
  // The job's tab named as the tab strip names it, also after a language change.
  const tabName = (job) => (qrv.project && typeof qrv.project.localName === 'function'
    ? qrv.project.localName(job.tabName)
    : job.tabName);

  // --- context menu ---------------------------------------------------------------------------------

  function closeMenus() {
    for (const node of doc.querySelectorAll('.ctx-menu')) node.remove();
  }

  function menu(anchor, entries) {
    closeMenus();
    const box = doc.createElement('div');
    box.className = 'ctx-menu';
    for (const entry of entries || []) {
      if (!entry) continue;
      const item = doc.createElement('div');
      if (entry === '-') {
        item.className = 'separator';
        box.append(item);
        continue;
      }
      item.textContent = entry.label;
      if (entry.disabled) item.className = 'disabled';
      item.addEventListener('click', (ev) => {
        ev.stopPropagation();
        if (entry.disabled) return;
        box.remove();
        entry.run();
      });
      box.append(item);
    }
    doc.body.append(box);
    const a = anchor.getBoundingClientRect();
    const w = box.offsetWidth;
    const hgt = box.offsetHeight;
    box.style.left = Math.min(win.innerWidth - w - 8, a.right - w) + 'px';
    box.style.top = (a.bottom + hgt + 8 > win.innerHeight ? a.top - hgt - 4 : a.bottom + 4) + 'px';
    // Attached after this click has passed, so the click that opened the menu does not close it.
    win.setTimeout(() => {
      // Any next click closes the menu; an item's own handler still runs (the event's path is fixed).
      const close = () => {
        doc.removeEventListener('click', close, true);
        box.remove();
      };
      doc.addEventListener('click', close, true);
    }, 0);
    return box;
  }

  // --- preview queue --------------------------------------------------------------------------------

  const activeInput = () => qrv.activeInput();

  function previewStatus(job) {
    switch (job.state) {
      case 'queued':
        return t('job.queued');
      case 'running':
        if (job.cancelRequested) return t('job.cancelling');
        return (job.total ? Math.min(100, Math.round((job.frame / job.total) * 100)) : 0) + '%';
      case 'done':
        return t('job.done');
      case 'error':
        return t('job.failed');
      case 'cancelled':
        return t('job.cancelled');
      default:
        return String(job.state);
    }
  }

  const previewsShown = () => {
    const all = store.jobs.filter((j) => j.kind === 'preview');
    if (store.ui.pqAllSources !== false) return all;
    const input = activeInput();
    return input ? all.filter((j) => j.inputPath === input.path) : [];
  };

  function previewRow(job) {
    const p = lib();
    const range = p.timecode(job.startF / job.fpsF, job.fpsF) + ' - ' + p.timecode(job.endF / job.fpsF, job.fpsF);
    const why = job.state === 'error' || job.state === 'cancelled'
      ? ` title="${esc(job.error ? qrv.errorText(job.error) : t('job.' + (job.state === 'error' ? 'failed' : 'cancelled')))}"`
      : '';
    return `<div class="q-row pq-row ${esc(job.state)}" data-job="${esc(job.id)}">
      <span class="pq-icon">${job.state === 'running' ? '<span class="pl-spinner"></span>' : icon('cube')}</span>
      <span class="pq-tab">${esc(tabName(job))}</span>
      <span class="pq-range">${range}</span>
      <span class="pq-status"${why}>${esc(previewStatus(job))}</span>
      <button type="button" class="icon-btn pq-more" data-more="${esc(job.id)}" title="${esc(t('common.more'))}">${icon('dots') || '⋯'}</button>
    </div>`;
  }

  function renderPreviewQueue(host) {
    const shown = previewsShown();
    const groups = [];
    for (const job of shown) {
      let g = groups.find((x) => x.path === job.inputPath);
      if (!g) groups.push((g = { path: job.inputPath, name: job.inputName, jobs: [] }));
      g.jobs.push(job);
    }
    const pending = qrv.previews ? qrv.previews.pendingCount() : 0;
    const all = store.ui.pqAllSources !== false;
    host.innerHTML = `<div class="drawer pq-popover" id="preview-queue">
      <div class="drawer-header q-head">
        <span class="q-title">${icon('previewQueue')}<span>${esc(t('queue.preview_queue'))}</span><span class="q-count">${pending ? `<span class="badge">${pending}</span>` : ''}</span></span>
        <span class="q-all">${esc(t('queue.all_sources'))}<button type="button" class="toggle${all ? ' on' : ''}" data-pq-all></button></span>
      </div>
      <div class="pq-list">${groups.length
        ? groups.map((g) => `<div class="pq-group"><div class="pq-group-head">${esc(g.name || qrv.path.base(g.path))}</div>${g.jobs.map(previewRow).join('')}</div>`).join('')
        : `<div class="q-empty">${esc(t('queue.preview_empty'))}</div>`}</div>
      <div class="pq-foot"><button type="button" class="btn-secondary" data-pq-clear${shown.length ? '' : ' disabled'}>${esc(t('queue.clear'))}</button></div>
    </div>`;
    host.querySelector('[data-pq-all]').addEventListener('click', () => {
      store.ui.pqAllSources = !all;
      renderPreviewQueue(host);
    });
    host.querySelector('[data-pq-clear]').addEventListener('click', () => {
      qrv.previews.clear();
      renderPreviewQueue(host);
    });
    for (const button of host.querySelectorAll('[data-more]')) {
      button.addEventListener('click', () => {
        const job = store.jobs.find((j) => j.id === button.getAttribute('data-more'));
        if (!job) return;
        menu(button, [
          job.state === 'done' && {
            label: t('common.show_in_finder'),
            run: () => qrv.invoke('show_in_finder', { path: job.output }).catch(ignore),
          },
          {
            label: t('queue.remove'),
            run: () => {
              qrv.previews.remove([job.id]);
              renderPreviewQueue(host);
            },
          },
          {
            label: t('queue.remove_tab'),
            run: () => {
              qrv.previews.dropTab(job.tabId);
              renderPreviewQueue(host);
            },
          },
        ]);
      });
    }
  }

  // --- export queue ---------------------------------------------------------------------------------

  const SECTIONS = ['enhancement', 'interpolation', 'hdr', 'stabilization', 'deblur'];
  const exportJobs = () => store.jobs.filter((j) => j.kind === 'export');
  const upper = (v) => String(v || '').toUpperCase();

  function shownExport() {
    const done = exportJobs().filter((j) => j.state === 'done');
    return done.find((j) => j.id === store.ui.xqSelected) || done[done.length - 1] || null;
  }

  function propertiesText(job) {
    const f = (job.settings && job.settings.filters) || {};
    const names = SECTIONS.filter((k) => f[k] && f[k].on).map((k) => t('fx.' + k));
    names.push(upper(job.settings && job.settings.codec && job.settings.codec.codec));
    return names.join(', ');
  }

  function sectionValue(key, job) {
    const f = job.settings.filters[key];
    if (key === 'enhancement') return job.modelName || '';
    if (key === 'interpolation') {
      const parts = [];
      if (f.frameRate && f.frameRate !== 'original') parts.push(t('fx.fps', { fps: f.frameRate }));
      if (f.slowMotion && f.slowMotion !== 'none') parts.push(t('queue.slow_motion', { factor: f.slowMotion }));
      return parts.join(', ');
    }
    if (key === 'stabilization') return t(f.mode === 'full' ? 'fx.stab.full_short' : 'fx.stab.autocrop_short');
    return '';
  }

  function details(job) {
    const f = (job.settings && job.settings.filters) || {};
    const c = (job.settings && job.settings.codec) || {};
    const row = (name, value) => `<div class="xq-kv"><span>${esc(name)}</span><span>${esc(value)}</span></div>`;
    return `<div class="xq-details">
      <div><div class="xq-details-head">${esc(t('ws.adjustments'))}</div>
        ${SECTIONS.filter((k) => f[k] && f[k].on).map((k) => row(t('fx.' + k), sectionValue(k, job))).join('')}
        <div class="xq-path">${icon('folder')}<span>${esc(job.args.output)}</span></div></div>
      <div><div class="xq-details-head">${esc(t('codec.codec'))}</div>
        ${row(t('codec.output_type'), t('codec.video'))}${row(t('codec.codec'), upper(c.codec))}
        ${row(t('codec.profile'), t('codec.profile_high'))}${row(t('codec.container'), c.container || '')}</div>
    </div>`;
  }

  function statusCell(job) {
    const text = esc(lib().exportStatus(job));
    if (job.state === 'done') {
      return `<span class="xq-check">${icon('check') || '✓'}</span><button type="button" class="link" data-view="${esc(job.id)}">${esc(t('queue.view_export'))}</button> · <span class="xq-status-text">${text}</span>`;
    }
    if (job.state === 'running') {
      const pct = job.total ? Math.min(100, (job.frame / job.total) * 100) : 0;
      // The frame count rides on the bar's tooltip.
      const frames = job.total ? ` title="${job.frame} / ${job.total}"` : '';
      return `<span class="xq-status-text">${text}</span><div class="q-bar"${frames}><div style="width:${pct.toFixed(1)}%"></div></div>`;
    }
    return `<span class="xq-status-text ${esc(job.state)}">${text}</span>`;
  }

  function exportRow(job, selected) {
    const open = !!store.ui.xqOpen[job.id];
    return `<div class="xq-row${selected ? ' selected' : ''}" data-job="${esc(job.id)}">
      <button type="button" class="icon-btn xq-chevron${open ? ' open' : ''}" data-open="${esc(job.id)}">${icon('chevron') || '›'}</button>
      ${job.thumb ? `<img class="q-thumb" alt="" src="data:image/jpeg;base64,${esc(job.thumb)}">` : '<span class="q-thumb"></span>'}
      <div class="xq-name"><b>${esc(tabName(job))}</b><div>${esc(t('queue.size_fps', { w: job.outW, h: job.outH, fps: job.fpsText }))}</div></div>
      ${open ? details(job) : `<div class="xq-props"><div>${esc(propertiesText(job))}</div><div class="xq-path">${icon('folder')}<span>${esc(job.args.output)}</span></div></div><div></div>`}
      <div class="xq-status ${esc(job.state)}" data-status="${esc(job.id)}">${statusCell(job)}</div>
      <button type="button" class="icon-btn xq-more" data-more="${esc(job.id)}" title="${esc(t('common.more'))}">${icon('dots') || '⋯'}</button>
    </div>`;
  }

  function playerMarkup(job) {
    const src = win.__QRV__ && typeof win.__QRV__.convertFileSrc === 'function' ? win.__QRV__.convertFileSrc(job.output) : job.output;
    const muted = store.ui.xqMuted !== false;
    return `<div class="xq-video">
      <video class="xq-player" preload="auto" playsinline${muted ? ' muted' : ''} src="${esc(src)}" data-fps="${esc(job.fpsText)}"></video>
      <div class="xq-scrub" data-scrub><div class="xq-scrub-fill"></div></div>
      <div class="xq-controls">
        <span class="xq-timecode">00:00:00:00</span>
        <button type="button" class="icon-btn" data-pl="back" title="${esc(t('player.step_back'))}">${icon('stepBack') || '‹'}</button>
        <button type="button" class="icon-btn" data-pl="play" title="${esc(t('player.play'))}">${icon('play') || '▶'}</button>
        <button type="button" class="icon-btn" data-pl="fwd" title="${esc(t('player.step_forward'))}">${icon('stepFwd') || '›'}</button>
        <button type="button" class="icon-btn" data-pl="sound" title="${esc(t('player.sound'))}">${icon(muted ? 'mute' : 'muteOff') || '♪'}</button>
      </div>
    </div>`;
  }

  function bindPlayer(root) {
    const video = root.querySelector('.xq-player');
    if (!video) return;
    video.muted = store.ui.xqMuted !== false;
    const rate = Number(video.getAttribute('data-fps'));
    const fps = Number.isFinite(rate) && rate > 0 ? rate : 30;
    const fill = root.querySelector('.xq-scrub-fill');
    const code = root.querySelector('.xq-timecode');
    const playBtn = root.querySelector('[data-pl="play"]');
    const show = () => {
      fill.style.width = (video.duration ? (video.currentTime / video.duration) * 100 : 0) + '%';
      code.textContent = lib().timecode(video.currentTime, fps);
    };
    const playIcon = () => {
      playBtn.innerHTML = (video.paused ? icon('play') : icon('pause')) || (video.paused ? '▶' : '❚❚');
    };
    video.addEventListener('timeupdate', show);
    video.addEventListener('loadedmetadata', show);
    video.addEventListener('play', playIcon);
    video.addEventListener('pause', playIcon);
    root.querySelector('[data-scrub]').addEventListener('mousedown', (ev) => {
      const r = ev.currentTarget.getBoundingClientRect();
      if (video.duration) video.currentTime = ((ev.clientX - r.left) / r.width) * video.duration;
    });
    root.querySelector('[data-pl="back"]').addEventListener('click', () => {
      video.pause();
      video.currentTime = Math.max(0, video.currentTime - 1 / fps);
    });
    root.querySelector('[data-pl="fwd"]').addEventListener('click', () => {
      video.pause();
      video.currentTime = Math.min(video.duration || 0, video.currentTime + 1 / fps);
    });
    playBtn.addEventListener('click', () => {
      if (video.paused) video.play().catch(ignore);
      else video.pause();
    });
    const sound = root.querySelector('[data-pl="sound"]');
    sound.addEventListener('click', () => {
      video.muted = !video.muted;
      store.ui.xqMuted = video.muted;
      sound.innerHTML = icon(video.muted ? 'mute' : 'muteOff') || '♪';
    });
  }

  function renderExportQueue(host) {
    const all = store.ui.xqAllSources !== false;
    const input = activeInput();
    let list = exportJobs().filter((j) => all || (input && j.inputPath === input.path));
    if (store.ui.xqSort === 'newest') list = list.slice().reverse();
    const shown = shownExport();
    const pending = qrv.previews ? qrv.previews.pendingExports() : 0;
    // Failures on this page count as seen.
    for (const j of exportJobs()) j.failureUnseen = false;
    host.innerHTML = `<div class="xq-page" id="export-queue">
      <div class="drawer-header q-head">
        <span class="q-title">${icon('exportQueue')}<span>${esc(t('queue.export_queue'))}</span><span class="q-count">${pending ? `<span class="badge">${pending}</span>` : ''}</span></span>
        <span class="segmented"><button type="button" class="on">${esc(t('queue.device'))}</button><button type="button" disabled title="${esc(t('queue.cloud_unavailable'))}">${esc(t('queue.cloud'))}</button></span>
        <span class="q-all">${esc(t('queue.all_sources'))}<button type="button" class="toggle${all ? ' on' : ''}" data-xq-all></button></span>
        <button type="button" class="dropdown xq-sort" data-xq-sort>${esc(t(store.ui.xqSort === 'newest' ? 'queue.newest' : 'queue.oldest'))}<span class="caret">${icon('caret')}</span></button>
        <button type="button" class="modal-close" data-xq-close title="${esc(t('common.close'))}">${icon('x') || '×'}</button>
      </div>
      ${shown ? playerMarkup(shown) : ''}
      <div class="xq-table">
        <div class="xq-row xq-heads"><span></span><span></span><span>${esc(t('queue.col.exports'))}</span><span>${esc(t('queue.col.properties'))}</span><span></span><span>${esc(t('queue.col.status'))}</span><span></span></div>
        ${list.map((j) => exportRow(j, shown === j)).join('')}
      </div>
    </div>`;
    const rerender = () => renderExportQueue(host);
    bindPlayer(host);
    host.querySelector('[data-xq-all]').addEventListener('click', () => {
      store.ui.xqAllSources = !all;
      rerender();
    });
    const sort = host.querySelector('[data-xq-sort]');
    sort.addEventListener('click', () => {
      menu(sort, [
        { label: t('queue.newest'), run: () => { store.ui.xqSort = 'newest'; rerender(); } },
        { label: t('queue.oldest'), run: () => { store.ui.xqSort = 'oldest'; rerender(); } },
      ]);
    });
    host.querySelector('[data-xq-close]').addEventListener('click', () => qrv.closeDrawer());
    for (const b of host.querySelectorAll('[data-open]')) {
      b.addEventListener('click', () => {
        const id = b.getAttribute('data-open');
        store.ui.xqOpen[id] = !store.ui.xqOpen[id];
        rerender();
      });
    }
    bindStatusLinks(host, rerender);
    for (const b of host.querySelectorAll('[data-more]')) {
      b.addEventListener('click', () => {
        const job = store.jobs.find((j) => j.id === b.getAttribute('data-more'));
        if (job) menu(b, exportMenu(job, rerender));
      });
    }
  }

  function bindStatusLinks(root, rerender) {
    for (const b of root.querySelectorAll('[data-view]')) {
      b.addEventListener('click', () => {
        store.ui.xqSelected = b.getAttribute('data-view');
        rerender();
      });
    }
  }

  function exportMenu(job, rerender) {
    const done = job.state === 'done';
    const pending = PENDING.includes(job.state);
    const finished = exportJobs().filter((j) => !PENDING.includes(j.state));
    return [
      { label: t('queue.open_external'), disabled: !done, run: () => qrv.invoke('open_external', { path: job.output }).catch(ignore) },
      { label: t('common.show_in_finder'), disabled: !done, run: () => qrv.invoke('show_in_finder', { path: job.output }).catch(ignore) },
      '-',
      {
        label: t('queue.copy_settings'),
        run: () => {
          if (qrv.project && typeof qrv.project.fromSettings === 'function') {
            qrv.project.fromSettings(job.settings.filters, job.settings.codec);
          }
          qrv.closeDrawer();
          if (typeof qrv.renderWorkspace === 'function') qrv.renderWorkspace();
        },
      },
      '-',
      pending && { label: t('queue.cancel_export'), run: () => cancel(job) },
      {
        label: t('queue.close_video'),
        disabled: pending,
        run: () => {
          qrv.runner.remove(job.id);
          rerender();
        },
      },
      {
        label: t('queue.close_all', { count: finished.length }),
        disabled: finished.length === 0,
        run: () => {
          for (const j of finished) qrv.runner.remove(j.id);
          rerender();
        },
      },
    ];
  }

  // A running job only ends when its native job answers; its rows say at once that it is being cancelled.
  function cancel(job) {
    qrv.runner.cancel(job.id);
    if (typeof qrv.refreshLive === 'function') qrv.refreshLive(job, false);
    else qrv.renderDrawer();
  }

  // Progress of a running export changes only its status cell, so the page player keeps playing.
  function patchExportRow(job) {
    const host = doc.getElementById('export-queue');
    if (!host) return false;
    const cell = host.querySelector(`[data-status="${CSS.escape(job.id)}"]`);
    if (!cell) return false;
    cell.className = 'xq-status ' + job.state;
    cell.innerHTML = statusCell(job);
    bindStatusLinks(cell, () => qrv.renderDrawer());
    return true;
  }

  qrv.drawers['preview-queue'] = { render: renderPreviewQueue };
  qrv.drawers['export-queue'] = { render: renderExportQueue };
  qrv.menu = menu;
  qrv.patchExportRow = patchExportRow;
})();
