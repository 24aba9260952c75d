// Preview and export jobs: the page's one job runner, the arguments of every run_upscale call, the
// previews of each tab (rendered only where missing, dropped when the tab's filters change), the export
// folder and file names, and the Process menu ids and development events that start them.
(function () {
  const win = globalThis;
  const qrv = win.qrv;
  const store = qrv.store;
  const ignore = () => {};
  const FINAL = ['done', 'error', 'cancelled'];
  const PENDING = ['queued', 'running'];

  const libs = () => win.qrvLibs;
  const previewLib = () => libs().previews;

  function onChange(job) {
    const changed = job._seen !== job.state;
    if (changed) {
      job._seen = job.state;
      let line = 'job ' + job.id + ' ' + job.state;
      if (job.error) line += ': ' + job.error;
      if (job.output) line += ' -> ' + job.output;
      qrv.log(line);
    }
    if (changed && job.kind === 'export' && job.state === 'error') reportFailedExport(job);
    if (typeof qrv.refreshLive === 'function') qrv.refreshLive(job, changed);
    else if (store.ui.drawer === 'preview-queue' || store.ui.drawer === 'export-queue') qrv.renderDrawer();
  }

  // A failed export is told on the screen's message line too, with a way to its row: the Export queue
  // may be closed, and its button counts the failures not yet seen there.
  function reportFailedExport(job) {
    job.failureUnseen = store.ui.drawer !== 'export-queue';
    const text = (job.inputName || qrv.path.base(job.inputPath || '')) + ': ' + qrv.errorText(job.error);
    qrv.flashError(text, false, {
      label: qrv.t('queue.export_queue'),
      onClick: () => {
        if (store.ui.drawer !== 'export-queue') qrv.openDrawer('export-queue');
        if (typeof qrv.renderWorkspace === 'function') qrv.renderWorkspace();
      },
    });
  }

  // A preview that is not kept leaves no file behind, also one whose native job finished after a cancel.
  function onSettle(job) {
    if (job.kind === 'preview' && (job.removed || job.state !== 'done')) {
      qrv.invoke('delete_previews', { ids: [job.id] }).catch(ignore);
    }
  }

  let runner = null;
  function makeRunner() {
    if (runner || !win.qrvLibs) return runner;
    runner = win.qrvLibs.createRunner(qrv.invoke, onChange, onSettle);
    store.jobs = runner.list();
    qrv.runner = runner;
    return runner;
  }
  // The module that carries the runner normally runs first; should it come later, the runner is made then.
  if (!makeRunner()) win.document.addEventListener('DOMContentLoaded', makeRunner);

  const jobs = () => store.jobs;
  const refresh = () => {
    if (typeof qrv.refreshLive === 'function') qrv.refreshLive();
  };

  function randomBase36(n) {
    let out = '';
    for (let i = 0; i < n; i++) out += Math.floor(Math.random() * 36).toString(36);
    return out;
  }

  const activeInput = () => qrv.activeInput();

  const exactFps = (input) => libs().frames.exactRate(input && input.fps);

  function copy(v) {
    return JSON.parse(JSON.stringify(v));
  }

  let resolutionModule = null;
  async function resolution() {
    if (qrv.resolution) return qrv.resolution;
    if (!resolutionModule) resolutionModule = await import('../lib/resolution.mjs');
    return resolutionModule;
  }

  function slowFactor(filters) {
    const it = filters.interpolation;
    if (!it || !it.on || !it.slowMotion || it.slowMotion === 'none') return 1;
    const n = Number(it.slowMotion);
    return Number.isFinite(n) && n > 0 ? n : 1;
  }

  // The model that runs for this tab on this input, or null with enhancement off.
  function runningModel(tab, input) {
    const enh = tab.filters.enhancement;
    if (!enh || !enh.on) return null;
    return win.qrvModels.resolve(enh.model, input, win.qrvModels.catalogue(store));
  }

  // The run_upscale arguments of a tab on an input; throws an Error whose message is the text to show.
  async function jobArgs(tab, input, output, trim) {
    const filters = tab.filters;
    const enh = filters.enhancement;
    let model = { id: '', name: '' };
    let size = { scale: 1, outW: input.w, outH: input.h };
    if (enh && enh.on) {
      model = runningModel(tab, input);
      const scales = Array.isArray(model.scales) && model.scales.length ? model.scales : [2];
      size = (await resolution()).resolveScale(input, enh.resolution, enh.custom, scales);
      if (size.error === 'model_too_large') {
        throw new Error(qrv.t('error.model_too_large', { model: model.name || model.id }));
      }
      if (size.error) throw new Error(qrv.t('error.output_over_8k'));
    }
    const codec = tab.codec;
    return {
      jobId: '',
      input: input.path,
      output,
      modelName: model.id || '',
      scale: size.scale,
      outW: size.outW,
      outH: size.outH,
      trimStart: trim && trim.start !== undefined ? trim.start : null,
      trimEnd: trim && trim.end !== undefined ? trim.end : null,
      codec: codec.codec,
      audio: codec.audio,
      quality: codec.quality,
      bitrate: codec.bitrate,
      fx: copy(filters),
    };
  }

  function hasFilter(tab) {
    if (qrv.project && typeof qrv.project.hasFilter === 'function') return qrv.project.hasFilter(tab);
    const f = tab && tab.filters;
    return !!f && Object.keys(f).some((k) => f[k] && f[k].on);
  }

  function filterProblem(tab) {
    if (!tab || !hasFilter(tab)) return qrv.t('error.no_filter');
    const enh = tab.filters.enhancement;
    if (enh && enh.on && !enh.model) return qrv.t('error.no_model');
    return null;
  }

  const messageOf = (e) => (e instanceof Error ? e.message : qrv.errorText(e));

  // --- previews -------------------------------------------------------------------------------------

  const previewJobs = () => jobs().filter((j) => j.kind === 'preview');

  function segments(tabId, inputPath) {
    return previewJobs()
      .filter((j) => j.tabId === tabId && j.inputPath === inputPath && (j.state === 'done' || PENDING.includes(j.state)))
      .map((j) => ({
        id: j.id,
        start: j.startF,
        end: j.endF,
        state: j.state,
        file: j.state === 'done' ? j.output : null,
        timeScale: j.timeScale,
      }));
  }

  function activeJob(tabId, inputPath) {
    const mine = previewJobs().filter((j) => j.tabId === tabId && j.inputPath === inputPath);
    return mine.find((j) => j.state === 'running') || mine.find((j) => j.state === 'queued') || null;
  }

  function remove(ids) {
    const r = makeRunner();
    const settled = [];
    for (const id of ids) {
      const job = jobs().find((j) => j.id === id);
      if (!job) continue;
      if (FINAL.includes(job.state)) settled.push(id);
      r.remove(id);
    }
    if (settled.length) qrv.invoke('delete_previews', { ids: settled }).catch(ignore);
    refresh();
  }

  const idsWhere = (pred) => previewJobs().filter(pred).map((j) => j.id);

  const previews = {
    segments,
    activeJob,
    remove,
    invalidateTab: (tabId) => remove(idsWhere((j) => j.tabId === tabId)),
    dropTab: (tabId) => remove(idsWhere((j) => j.tabId === tabId)),
    clear: () => remove(idsWhere(() => true)),
    pendingCount: () => previewJobs().filter((j) => PENDING.includes(j.state)).length,
    pendingExports: () => jobs().filter((j) => j.kind === 'export' && PENDING.includes(j.state)).length,
    unseenFailures: () => jobs().filter((j) => j.kind === 'export' && j.state === 'error' && j.failureUnseen).length,
    filterProblem,
    jobArgs,
  };

  function visibleTabs() {
    const p = qrv.project;
    if (!p || typeof p.visiblePanes !== 'function' || typeof p.paneTab !== 'function') {
      return store.tab ? [store.tab] : [];
    }
    const out = [];
    for (const side of p.visiblePanes()) {
      const tab = p.paneTab(side);
      if (tab && !out.includes(tab)) out.push(tab);
    }
    return out;
  }

  async function renderPreview() {
    if (store.ui.updInstall) return;
    const input = activeInput();
    if (!input) return;
    const f = exactFps(input);
    const frames = libs().frames.frameCount(input, f);
    const asFrame = (s) => (s === null || s === undefined ? null : libs().frames.nearestFrame(f, s));
    const trim = input.trim || {};
    const want = previewLib().requestRange((store.prefs && store.prefs.preview_duration) || '2s', {
      frame: libs().frames.frameAt(f, store.ui.playhead || 0),
      frames,
      fps: f,
      trimIn: asFrame(trim.in),
      trimOut: asFrame(trim.out),
    });
    if (!want) return;
    let folder;
    try {
      folder = await qrv.invoke('previews_dir', {});
    } catch (e) {
      qrv.flashError(qrv.errorText(e));
      return;
    }
    const tabs = visibleTabs().filter((tab) => hasFilter(tab));
    if (!tabs.length) {
      qrv.flashError(filterProblem(store.tab) || qrv.t('error.no_filter'));
      return;
    }
    const r = makeRunner();
    for (const tab of tabs) {
      const problem = filterProblem(tab);
      if (problem) {
        qrv.flashError(problem);
        continue;
      }
      const have = segments(tab.id, input.path).map((s) => ({ start: s.start, end: s.end }));
      for (const gap of previewLib().gaps(want, have)) {
        const id = 'preview-' + Date.now() + '-' + randomBase36(5);
        let args;
        try {
          args = await jobArgs(tab, input, qrv.path.join(folder, id + '.mp4'), { start: gap.start / f, end: gap.end / f });
        } catch (e) {
          qrv.flashError(messageOf(e));
          return;
        }
        args.jobId = id;
        r.enqueue({
          id,
          kind: 'preview',
          tabId: tab.id,
          tabName: tab.name,
          inputPath: input.path,
          inputName: input.name,
          startF: gap.start,
          endF: gap.end,
          fpsF: f,
          timeScale: slowFactor(tab.filters),
          args,
        });
      }
    }
  }

  // --- exports --------------------------------------------------------------------------------------

  function exportFolder(input) {
    const dir = store.prefs && store.prefs.export_dir;
    return dir ? dir : qrv.path.dir(input.path);
  }

  function stemOf(name) {
    return String(name).replace(/\.[^.]*$/, '');
  }

  function nextPath(dir, input, tab) {
    const enh = tab.filters.enhancement;
    const model = enh && enh.on && enh.model ? win.qrvModels.fileLabel(runningModel(tab, input)) : '';
    const reserved = jobs()
      .filter((j) => j.kind === 'export' && PENDING.includes(j.state))
      .map((j) => j.args && j.args.output)
      .filter((p) => typeof p === 'string');
    return qrv.invoke('next_export_path', {
      dir,
      stem: stemOf(qrv.path.base(input.path)),
      model,
      ext: tab.codec.container,
      reserved,
    });
  }

  function outFps(input, filters) {
    const it = filters.interpolation;
    if (it && it.on && it.frameRate && it.frameRate !== 'original') return Number(it.frameRate).toFixed(3);
    return exactFps(input).toFixed(3);
  }

  // Queues the export of one input; a failure to build the arguments is shown and nothing is queued.
  async function enqueueExport(output, inputIndex, tab) {
    const input = store.project.inputs[inputIndex];
    const trim = input.trim || {};
    const hasTrim = (trim.in !== null && trim.in !== undefined) || (trim.out !== null && trim.out !== undefined);
    let args;
    try {
      args = await jobArgs(tab, input, output, hasTrim ? { start: trim.in ?? null, end: trim.out ?? null } : null);
    } catch (e) {
      qrv.flashError(messageOf(e));
      return null;
    }
    const id = 'export-' + Date.now() + '-' + inputIndex + '-' + randomBase36(4);
    args.jobId = id;
    const model = runningModel(tab, input);
    return makeRunner().enqueue({
      id,
      kind: 'export',
      tabName: tab.name,
      inputPath: input.path,
      inputName: input.name,
      thumb: Array.isArray(input.thumbs) && input.thumbs.length ? input.thumbs[0] : undefined,
      outW: args.outW,
      outH: args.outH,
      fpsText: outFps(input, tab.filters),
      modelName: model ? model.name || model.id || '' : '',
      settings: { filters: copy(tab.filters), codec: copy(tab.codec) },
      args,
    });
  }

  // Export actions run one after another, so a queued export's name is reserved before the next is asked.
  let chain = Promise.resolve();
  function serial(action) {
    const step = chain.then(() => {
      if (store.ui.updInstall) return undefined;
      return action();
    });
    chain = step.catch((e) => qrv.flashError(qrv.errorText(e)));
    return chain;
  }

  function checkedTab() {
    const problem = filterProblem(store.tab);
    if (problem) {
      qrv.flashError(problem);
      return null;
    }
    return store.tab;
  }

  const activeIndex = () => store.project.activeInput;

  // Export of the active input with the current tab to the path that `choose` makes of the next free one.
  function exportActive(choose) {
    return serial(async () => {
      const input = activeInput();
      if (!input) return;
      const tab = checkedTab();
      if (!tab) return;
      const output = await choose(await nextPath(exportFolder(input), input, tab));
      if (output === null || output === undefined) return;
      await enqueueExport(output, activeIndex(), tab);
    });
  }

  const exportNow = () => exportActive((next) => next);

  const exportAs = () =>
    exportActive((suggested) =>
      qrv.invoke('pick_save_path', { defaultName: qrv.path.base(suggested), dir: qrv.path.dir(suggested) }));

  function exportAll() {
    return serial(async () => {
      const inputs = store.project.inputs;
      if (!inputs.length) return;
      const tab = checkedTab();
      if (!tab) return;
      let folder = null;
      try {
        folder = await qrv.invoke('pick_folder', {});
      } catch (e) {
        folder = null;
      }
      if (!folder) return;
      for (let i = 0; i < inputs.length; i++) {
        const output = await nextPath(folder, inputs[i], tab);
        await enqueueExport(output, i, tab);
      }
    });
  }

  // --- events and menu ------------------------------------------------------------------------------

  // Development hooks may fire before an input is imported: wait for one, up to 20 s.
  function whenInput(run, triesLeft = 40) {
    if (activeInput()) {
      run();
      return;
    }
    if (triesLeft <= 0) {
      qrv.log('dev hook: no input after waiting');
      return;
    }
    win.setTimeout(() => whenInput(run, triesLeft - 1), 500);
  }

  qrv.listen('upscale-progress', (event) => {
    const p = event && event.payload;
    if (p && runner) runner.progress(p.job_id, p);
  });
  qrv.listen('models-changed', async () => {
    await qrv.loadModels();
    refresh();
  });
  qrv.listen('dev-export', (event) => {
    const output = event && event.payload ? event.payload.output : null;
    if (typeof output !== 'string') return;
    whenInput(() => {
      qrv.log('dev-export ' + output);
      if (store.tab) enqueueExport(output, activeIndex(), store.tab);
    });
  });
  qrv.listen('dev-preview', () => whenInput(() => renderPreview()));

  qrv.onMenu('process.render', () => renderPreview());
  qrv.onMenu('process.export', () => exportNow());
  qrv.onMenu('process.export_all', () => exportAll());

  qrv.previews = previews;
  Object.assign(qrv.actions, { renderPreview, exportNow, exportAs, exportAll });
})();
