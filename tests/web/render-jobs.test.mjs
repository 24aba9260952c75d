// The page's preview and export jobs against a fake native side: which jobs a render queues, their
// run_upscale arguments, export names reserved for waiting exports, and previews dropped with their files.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic, webModule } from './support.mjs';

loadStrings();
loadClassic('js/lib/models.js');
const previews = await webModule('js/lib/previews.mjs');
const { createRunner } = await webModule('js/lib/jobs.mjs');
const resolution = await webModule('js/lib/resolution.mjs');
const frames = await webModule('js/lib/frames.mjs');
globalThis.qrvLibs = { frames, previews, createRunner };

const tick = () => new Promise((r) => setTimeout(r, 0));

const filters = (over = {}) => ({
  enhancement: { on: true, resolution: '2x', custom: { w: 0, h: 0 }, videoType: 'progressive', model: 'ultra',
    focusFix: 'off', deflicker: false, faceRecovery: { on: false, strength: 50 }, ...over.enhancement },
  interpolation: { on: false, frameRate: 'original', slowMotion: 'none', ...over.interpolation },
  hdr: { on: false },
  stabilization: { on: false, mode: 'autocrop', strength: 50, jitter: false },
  deblur: { on: false },
});
const codec = { outputType: 'video', codec: 'h264', profile: 'high', bitrate: 'dynamic', quality: 'high', audio: 'copy', container: 'mp4' };

// A page with one imported input and one tab; run_upscale answers when the test says so.
function page({ tabFilters = filters(), inputs } = {}) {
  const calls = [];
  const pending = new Map();
  const flashes = [];
  const handlers = {};
  const nextNames = new Map();
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'previews_dir') return '/data/previews';
    if (cmd === 'next_export_path') {
      // The first free stem_n_model.ext not reserved (no file exists in this fake folder).
      for (let n = 1; ; n++) {
        const p = `${args.dir}/${args.stem}_${n}${args.model ? '_' + args.model : ''}.${args.ext}`;
        if (!args.reserved.includes(p)) return p;
      }
    }
    if (cmd === 'pick_folder') return '/batch';
    if (cmd === 'run_upscale') return new Promise((resolve, reject) => pending.set(args.jobId, { resolve, reject }));
    return null;
  };
  const tab = { id: 't1', name: 'Tab 1', filters: tabFilters, codec: { ...codec } };
  const store = {
    models: [
      { id: 'ultra', name: 'Ultra', arch: 'esrgan', scales: [2, 4] },
      { id: 'anime', name: 'Anime', arch: 'esrgan', scales: [4] },
      { id: 'web-video', name: 'Standard Fast', arch: 'esrgan', scales: [2] },
    ],
    prefs: {},
    project: {
      inputs: inputs || [{ path: '/v/clip.mp4', name: 'clip.mp4', w: 640, h: 360, fps: '24/1', frames: 1000, durationSecs: 41.7,
        thumbs: ['AAAA'], trim: { in: null, out: null } }],
      activeInput: 0,
    },
    tab,
    tabs: [tab],
    ui: { playhead: 1, updInstall: null },
    jobs: [],
  };
  globalThis.qrv = {
    store,
    invoke,
    listen: (name, fn) => { handlers[name] = fn; },
    onMenu: () => {},
    log: () => {},
    t: (k, p) => globalThis.qrvI18n.t(k, p),
    errorText: (e) => String(e),
    flashError: (m) => flashes.push(m),
    renderDrawer: () => {},
    activeInput: () => store.project.inputs[store.project.activeInput] || null,
    path: {
      join: (a, b) => a + '/' + b,
      dir: (p) => p.slice(0, p.lastIndexOf('/')),
      base: (p) => p.slice(p.lastIndexOf('/') + 1),
    },
    project: {
      hasFilter: (t) => Object.values(t.filters).some((s) => s.on),
      visiblePanes: () => ['right'],
      paneTab: () => tab,
    },
    resolution,
    actions: {},
  };
  loadClassic('js/components/jobs.js');
  return { q: globalThis.qrv, store, calls, pending, flashes, handlers, tab };
}

const runs = (calls) => calls.filter((c) => c[0] === 'run_upscale').map((c) => c[1]);
const deletes = (calls) => calls.filter((c) => c[0] === 'delete_previews').map((c) => c[1].ids);

test('a render queues only the missing part of the range, with its trim in seconds', async () => {
  const { q, store, pending, calls } = page();
  await q.actions.renderPreview();
  assert.equal(store.jobs.length, 1);
  const first = store.jobs[0];
  assert.deepEqual([first.startF, first.endF], [24, 72]);
  await tick();
  pending.get(first.id).resolve(first.args.output);
  await tick();
  assert.equal(first.state, 'done');
  // A finished 24-72 and a 2 s request from frame 48: only 72-96 is new.
  store.ui.playhead = 2;
  await q.actions.renderPreview();
  assert.equal(store.jobs.length, 2);
  const second = store.jobs[1];
  assert.deepEqual([second.startF, second.endF], [72, 96]);
  assert.equal(second.args.trimStart, 3);
  assert.equal(second.args.trimEnd, 4);
  assert.match(second.id, /^preview-\d+-[0-9a-z]{5}$/);
  assert.equal(second.args.jobId, second.id);
  assert.equal(second.args.output, `/data/previews/${second.id}.mp4`);
  assert.deepEqual({ ...second.args, jobId: '', output: '', trimStart: 0, trimEnd: 0, fx: null }, {
    jobId: '', input: '/v/clip.mp4', output: '', modelName: 'ultra', scale: 2, outW: 1280, outH: 720,
    trimStart: 0, trimEnd: 0, codec: 'h264', audio: 'copy', quality: 'high', bitrate: 'dynamic', fx: null });
  assert.deepEqual(second.args.fx, store.tab.filters);
  assert.notEqual(second.args.fx, store.tab.filters);
  // The same request again queues nothing: rendering or rendered counts as covered.
  await q.actions.renderPreview();
  assert.equal(store.jobs.length, 2);
  assert.deepEqual(q.previews.segments('t1', '/v/clip.mp4').map((s) => [s.start, s.end, s.state, s.file]), [
    [24, 72, 'done', first.args.output], [72, 96, 'running', null]]);
  assert.equal(runs(calls).length, 2);
});

test('a filter change drops the tab previews; the running one loses its file once it answers', async () => {
  const { q, store, pending, calls } = page();
  await q.actions.renderPreview();
  const job = store.jobs[0];
  await tick();
  assert.equal(job.state, 'running');
  q.previews.invalidateTab('t1');
  assert.equal(store.jobs.length, 0);
  assert.deepEqual(calls.find((c) => c[0] === 'cancel_upscale')[1], { jobId: job.id });
  assert.deepEqual(deletes(calls), []);
  pending.get(job.id).reject('Cancelled');
  await tick();
  assert.deepEqual(deletes(calls), [[job.id]]);
});

test('a failed preview leaves no file; a finished one is deleted when removed', async () => {
  const { q, store, pending, calls } = page();
  await q.actions.renderPreview();
  const job = store.jobs[0];
  await tick();
  pending.get(job.id).reject('Folder is not writable');
  await tick();
  assert.equal(job.state, 'error');
  assert.deepEqual(deletes(calls), [[job.id]]);
  q.previews.clear();
  assert.deepEqual(deletes(calls), [[job.id], [job.id]]);
});

test('a tab without a filter or model is refused with its reason', async () => {
  const off = filters({ enhancement: { on: false } });
  const a = page({ tabFilters: off });
  await a.q.actions.renderPreview();
  assert.deepEqual(a.flashes, ['Turn on a filter first']);
  const b = page({ tabFilters: filters({ enhancement: { model: null } }) });
  await b.q.actions.exportNow();
  assert.deepEqual(b.flashes, ['Pick an AI model first']);
  assert.equal(b.store.jobs.length, 0);
});

test('two quick exports get n = 1 and n = 2; the second waits for the first', async () => {
  const { q, store, pending } = page({ tabFilters: filters({ enhancement: { model: 'web-video' } }) });
  q.actions.exportNow();
  await q.actions.exportNow();
  assert.deepEqual(store.jobs.map((j) => j.args.output), ['/v/clip_1_standard-fast.mp4', '/v/clip_2_standard-fast.mp4']);
  const [a, b] = store.jobs;
  assert.match(a.id, /^export-\d+-0-[0-9a-z]{4}$/);
  assert.equal(a.output, null);
  assert.equal(a.fpsText, '24.000');
  assert.equal(a.modelName, 'Standard Fast');
  assert.deepEqual([a.outW, a.outH, a.thumb], [1280, 720, 'AAAA']);
  assert.deepEqual(a.settings, { filters: store.tab.filters, codec: store.tab.codec });
  await tick();
  assert.deepEqual([a.state, b.state], ['running', 'queued']);
  pending.get(a.id).resolve(a.args.output);
  await tick();
  assert.deepEqual([a.state, b.state], ['done', 'running']);
});

test('enhancement off exports at the source size without a model part in the name', async () => {
  const { q, store } = page({ tabFilters: filters({ enhancement: { on: false }, interpolation: { on: true, frameRate: '60' } }) });
  await q.actions.exportNow();
  const [job] = store.jobs;
  assert.equal(job.args.output, '/v/clip_1.mp4');
  assert.deepEqual([job.args.modelName, job.args.scale, job.args.outW, job.args.outH], ['', 1, 640, 360]);
  assert.equal(job.fpsText, '60.000');
});

test('export all: one export per input into the chosen folder, each with its own stem and marks', async () => {
  const inputs = ['a.tar.mov', 'b.mp4', 'noext'].map((name, i) => ({ path: '/v/' + name, name, w: 320, h: 240, fps: '25/1',
    frames: 50, durationSecs: 2, thumbs: [], trim: i === 1 ? { in: 0.5, out: null } : { in: null, out: null } }));
  const { q, store } = page({ inputs });
  await q.actions.exportAll();
  assert.deepEqual(store.jobs.map((j) => j.args.output), ['/batch/a.tar_1_ultra.mp4',
    '/batch/b_1_ultra.mp4', '/batch/noext_1_ultra.mp4']);
  assert.deepEqual(store.jobs.map((j) => j.id.split('-')[2]), ['0', '1', '2']);
  assert.deepEqual(store.jobs.map((j) => [j.args.trimStart, j.args.trimEnd]), [[null, null], [0.5, null], [null, null]]);
});

test('an output past 8K stops the export with its reason', async () => {
  const big = [{ path: '/v/big.mp4', name: 'big.mp4', w: 3840, h: 2160, fps: '30/1', frames: 10, thumbs: [], trim: {} }];
  const { q, store, flashes } = page({ inputs: big, tabFilters: filters({ enhancement: { resolution: '4x' } }) });
  await q.actions.exportNow();
  assert.deepEqual(flashes, ['Output larger than 8K is not supported']);
  assert.equal(store.jobs.length, 0);
});

test('progress reports reach their own job only', async () => {
  const { q, store, handlers } = page();
  q.actions.exportNow();
  await q.actions.exportNow();
  handlers['upscale-progress']({ payload: { job_id: store.jobs[1].id, frame: 5, total: 20, fps: 2.5, eta_secs: 6, stage: 'processing' } });
  assert.deepEqual(store.jobs.map((j) => j.frame), [0, 5]);
  assert.equal(store.jobs[1].stage, 'processing');
});
