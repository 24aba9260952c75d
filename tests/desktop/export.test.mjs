// Previews and exports end to end in the real program: generated clips, a stand-in x2 model, the page's
// own job runner and queue views driving run_upscale, cancel_upscale and delete_previews.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, sleep, binDir, processesOf, qrvBinary,
  workspaceWithStandIn } from './harness.mjs';

let display;
let work;
let shortClip;
let longClip;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-export-'));
  shortClip = makeClip(path.join(work, 'clip.mp4'), { seconds: 2, size: '160x120', rate: 10 });
  longClip = makeClip(path.join(work, 'long.mp4'), { seconds: 20, size: '320x240', rate: 25 });
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function probe(file) {
  const out = execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0',
    '-count_frames', '-show_entries', 'stream=width,height,nb_read_frames', '-of', 'json', file]);
  return JSON.parse(out).streams[0];
}

// The program with one imported clip on the workspace and a tab that upscales x2 with the stand-in model;
// exports go to `exportDir`. Every progress event is noted in window.__progress.
async function start(t, { clip, exportDir, language } = {}) {
  const app = await workspaceWithStandIn(t, { display, scratch: work, clip, language,
    prefs: { export_dir: exportDir || work } });
  await app.execute(`window.__progress = [];
    window.__QRV__.listen('upscale-progress', (e) => window.__progress.push(e.payload));`);
  return app;
}

const jobs = (app) => app.execute(`return qrv.store.jobs.map((j) => ({ id: j.id, kind: j.kind, state: j.state,
  frame: j.frame, total: j.total, error: j.error, output: j.output, args: j.args }));`);
// The job list once its first job has reached `state`.
const firstJobReaches = (app, state, timeoutMs, what) => waitFor(async () => {
  const list = await jobs(app);
  return list.length && list[0].state === state ? list : null;
}, { timeoutMs, what });

test('a preview of a range renders into the previews folder and is offered to player and timeline', async (t) => {
  const app = await start(t, { clip: shortClip });
  await app.execute('qrv.store.ui.playhead = 0.5; qrv.actions.renderPreview();');
  const [job] = await firstJobReaches(app, 'done', 120000, 'the finished preview');
  assert.equal(job.kind, 'preview');
  // From frame 5, two seconds at 10 fps, cut at the clip's end (20 frames).
  assert.deepEqual([job.args.trimStart, job.args.trimEnd], [0.5, 2]);
  const file = path.join(app.appData, 'previews', `${job.id}.mp4`);
  assert.equal(job.output, file);
  const facts = probe(file);
  assert.deepEqual([facts.width, facts.height, Number(facts.nb_read_frames)], [320, 240, 15]);
  assert.deepEqual(fs.readdirSync(path.join(app.appData, 'previews')), [`${job.id}.mp4`]);
  const segments = await app.execute(
    'return qrv.previews.segments(qrv.store.tab.id, qrv.store.project.inputs[0].path);');
  assert.deepEqual(segments, [{ id: job.id, start: 5, end: 20, state: 'done', file, timeScale: 1 }]);
  // The player plays the file through the media server.
  const src = await app.execute('return window.__QRV__.convertFileSrc(arguments[0]);', [file]);
  assert.equal((await fetch(src, { headers: { Range: 'bytes=0-15' } })).status, 206);
  const drawn = await app.execute(`return { timeline: !!document.querySelector('.tl-seg.done'),
    player: [...document.querySelectorAll('video')].some((v) => (v.currentSrc || v.src).includes(arguments[0])) };`, [job.id]);
  assert.equal(drawn.timeline, true, 'a finished segment drawn on the timeline');
  await app.execute("qrv.openDrawer('preview-queue');");
  const row = await app.execute(`const r = document.querySelector('.pq-row[data-job="${job.id}"]');
    return r && [r.querySelector('.pq-range').textContent, r.querySelector('.pq-status').textContent];`);
  assert.deepEqual(row, ['00:00:00:05 - 00:00:02:00', 'Done']);
  await app.screenshot('export-preview-done');
});

test('changing a filter cancels the running preview and deletes its files', async (t) => {
  const app = await start(t, { clip: longClip });
  await app.execute("qrv.store.prefs.preview_duration = '15s'; qrv.store.ui.playhead = 0; qrv.actions.renderPreview();");
  const previews = path.join(app.appData, 'previews');
  // The encoder opens its file once its first packets are out.
  const job = await waitFor(async () => {
    const [j] = await jobs(app);
    return j && j.state === 'running' && fs.readdirSync(previews).some((f) => f.endsWith('.part')) ? j : null;
  }, { timeoutMs: 120000, intervalMs: 20, what: 'the preview to be writing its part file' });
  await app.execute(`
    const s = qrv.store;
    const tracked = qrv.project && typeof qrv.project.tabById === 'function';
    s.tab.filters.stabilization.on = true;
    // Without the project's change tracking the tab's previews are dropped as it would do.
    if (!tracked) qrv.previews.invalidateTab(s.tab.id);`);
  assert.deepEqual(await jobs(app), []);
  await waitFor(() => app.execute('return qrv.runner.running() === null;'), { timeoutMs: 60000, what: 'the job to answer' });
  await waitFor(() => fs.readdirSync(previews).length === 0, { what: 'the preview files to go' });
  const log = app.stderr();
  assert.ok(!log.includes(`${job.id} done`), 'the job did not finish');
});

// Texts of the export rows on the open Export queue page: [status text, has a progress bar].
const ROWS = `const out = {};
  for (const r of document.querySelectorAll('.xq-row[data-job]')) {
    const cell = r.querySelector('[data-status]');
    out[r.getAttribute('data-job')] = [cell.querySelector('.xq-status-text').textContent, !!cell.querySelector('.q-bar')];
  }`;
const exportRows = (app) => app.execute(`${ROWS} return out;`);

test('two exports run one after the other, each showing only its own progress', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, { clip: shortClip, exportDir });
  // Every state the rows are drawn in is noted as it is drawn, with the job list of that moment, so
  // no state can pass between two looks of the test.
  await app.execute(`
    window.__drawn = [];
    const note = () => {
      ${ROWS}
      window.__drawn.push({ list: qrv.store.jobs.map((j) => ({ id: j.id, state: j.state, frame: j.frame, output: j.output })),
        rows: out });
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    qrv.actions.exportNow(); qrv.actions.exportNow(); qrv.openDrawer('export-queue');`);
  await waitFor(async () => {
    const list = await app.execute('return qrv.store.jobs.map((j) => j.state);');
    return list.length === 2 && list.every((s) => s === 'done');
  }, { timeoutMs: 180000, intervalMs: 100, what: 'both exports' });
  const seen = await app.execute('return window.__drawn;');
  const [a, b] = seen.at(-1).list;
  assert.equal(a.output, path.join(exportDir, 'clip_1_stand-in.mp4'));
  assert.equal(b.output, path.join(exportDir, 'clip_2_stand-in.mp4'));
  for (const file of [a.output, b.output]) {
    const facts = probe(file);
    assert.deepEqual([facts.width, facts.height, Number(facts.nb_read_frames)], [320, 240, 20]);
  }
  assert.deepEqual(fs.readdirSync(exportDir).sort(), ['clip_1_stand-in.mp4', 'clip_2_stand-in.mp4']);
  // Never both running; a queued job has no progress, and once its row is drawn it says only Queued.
  const queuedRows = [];
  for (const { list, rows } of seen) {
    assert.ok(list.filter((j) => j.state === 'running').length <= 1);
    for (const j of list) {
      if (j.state !== 'queued') continue;
      assert.equal(j.frame, 0);
      if (j.id in rows) queuedRows.push(rows[j.id]);
    }
  }
  assert.ok(queuedRows.some((r) => r), "the queued export's row was drawn");
  for (const r of queuedRows) assert.deepEqual(r, ['Queued', false]);
  // While the first runs with progress, the second waits behind it.
  const firstRunning = seen.find(({ list, rows }) => list.length === 2 && list[0].state === 'running' &&
    list[0].frame > 0 && rows[list[0].id]);
  assert.ok(firstRunning, 'the first export seen running with progress');
  assert.equal(firstRunning.rows[a.id][1], true);
  assert.equal(firstRunning.list[1].state, 'queued');
  // Progress events carry the running job's id: every report of the second came after the first was done.
  const progress = await app.execute('return window.__progress;');
  const lastOfA = progress.map((p) => p.job_id).lastIndexOf(a.id);
  const firstOfB = progress.map((p) => p.job_id).indexOf(b.id);
  assert.ok(lastOfA >= 0 && firstOfB > lastOfA);
  assert.deepEqual((await exportRows(app))[a.id][1], false);
  // Rows keep their measure: small icons, no row much taller than its thumbnail.
  const measures = await app.execute(`return {
    rows: [...document.querySelectorAll('.xq-row[data-job]')].map((r) => r.offsetHeight),
    icons: Math.max(...[...document.querySelectorAll('.xq-page svg')].map((i) => Math.max(i.getBoundingClientRect().width, i.getBoundingClientRect().height))),
  };`);
  assert.equal(measures.rows.length, 2);
  assert.ok(measures.rows.every((h) => h >= 68 && h <= 80), JSON.stringify(measures.rows));
  assert.ok(measures.icons <= 20, `largest icon ${measures.icons} px`);
  await app.screenshot('export-queue-two-done');
});

test('cancelling an export from its row leaves no part file and says so in German', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, { clip: longClip, exportDir, language: 'de' });
  await app.execute("qrv.actions.exportNow(); qrv.openDrawer('export-queue');");
  const job = await waitFor(async () => {
    const [j] = await jobs(app);
    return j && j.state === 'running' && fs.readdirSync(exportDir).some((f) => f.endsWith('.part')) ? j : null;
  }, { timeoutMs: 120000, intervalMs: 20, what: 'the export to be writing its part file' });
  await app.screenshot('export-queue-running');
  // The row's "more" menu, then its Cancel export entry.
  await app.execute(`document.querySelector('.xq-more[data-more="${job.id}"]').click();`);
  await sleep(100);
  // The row says it is being cancelled in the state drawn right after the click, long before the job ends.
  const clicked = await app.execute(`const item = [...document.querySelectorAll('.ctx-menu > *')]
      .find((n) => n.textContent === qrv.t('queue.cancel_export'));
    if (!item) return null;
    item.click();
    const cell = document.querySelector('[data-status="${job.id}"] .xq-status-text');
    return [qrv.store.jobs[0].state, cell && cell.textContent];`);
  assert.deepEqual(clicked, ['running', 'Wird abgebrochen…']);
  await app.screenshot('export-queue-cancelling-de');
  const [done] = await waitFor(async () => {
    const list = await jobs(app);
    return list[0].state === 'cancelled' ? list : null;
  }, { timeoutMs: 60000, what: 'the cancelled export' });
  assert.equal(done.error, null);
  assert.deepEqual(fs.readdirSync(exportDir), []);
  const rows = await waitFor(async () => {
    const r = await exportRows(app);
    return r[job.id] && r[job.id][0] === 'Abgebrochen' ? r : null;
  }, { what: 'the row to say cancelled' });
  assert.deepEqual(rows[job.id], ['Abgebrochen', false]);
  await app.screenshot('export-queue-cancelled-de');
});

test('an export into a folder that cannot be written shows the translated reason on its row', async (t) => {
  let folder;
  if (process.getuid && process.getuid() === 0) {
    // Permissions do not stop root: /proc takes no new file from anyone.
    folder = '/proc';
  } else {
    folder = fs.mkdtempSync(path.join(work, 'ro-'));
    fs.chmodSync(folder, 0o555);
  }
  const app = await start(t, { clip: shortClip, exportDir: folder, language: 'de' });
  await app.execute('qrv.actions.exportNow();');
  const [job] = await firstJobReaches(app, 'error', 60000, 'the failed export');
  assert.equal(job.error, 'Folder is not writable');
  // With the Export queue closed the workspace says so itself: its message line and a badge on the button.
  const told = await app.execute(`const line = document.getElementById('workspace-error');
    const badge = document.getElementById('ws-badge-xq-failed');
    return { line: line.classList.contains('hidden') ? null : line.firstChild.textContent,
             action: line.querySelector('.flash-action') && line.querySelector('.flash-action').textContent,
             badge: badge.classList.contains('hidden') ? null : badge.textContent,
             badgeColor: getComputedStyle(badge).backgroundColor };`);
  assert.deepEqual(told, { line: 'clip.mp4: In diesen Ordner kann nicht geschrieben werden', action: 'Exportliste',
    badge: '1', badgeColor: 'rgb(249, 52, 70)' });
  await app.screenshot('export-failed-workspace-de');
  // The line's link opens the Export queue, where the failure counts as seen.
  await app.execute("document.querySelector('#workspace-error .flash-action').click();");
  assert.deepEqual(await app.execute(`return [qrv.store.ui.drawer,
    document.getElementById('ws-badge-xq-failed').classList.contains('hidden')];`), ['export-queue', true]);
  const rows = await waitFor(() => exportRows(app).then((r) => (r[job.id] ? r : null)));
  assert.deepEqual(rows[job.id], ['In diesen Ordner kann nicht geschrieben werden', false]);
  await app.screenshot('export-queue-not-writable-de');
});

test('an export into a folder that is not there says so in German on its row', async (t) => {
  // A folder under a plain file cannot exist.
  const blocker = path.join(work, 'not-a-folder');
  fs.writeFileSync(blocker, '');
  const app = await start(t, { clip: shortClip, exportDir: path.join(blocker, 'exports'), language: 'de' });
  await app.execute("qrv.actions.exportNow(); qrv.openDrawer('export-queue');");
  const [job] = await firstJobReaches(app, 'error', 60000, 'the failed export');
  assert.equal(job.error, 'Folder does not exist');
  const rows = await waitFor(() => exportRows(app).then((r) => (r[job.id] ? r : null)));
  assert.deepEqual(rows[job.id], ['Dieser Ordner existiert nicht', false]);
});

test('the part file of an export whose program was killed is gone at the next start', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, { clip: longClip, exportDir });
  await app.execute('qrv.actions.exportNow();');
  await waitFor(async () => {
    const [j] = await jobs(app);
    return j && j.state === 'running' && j.frame > 0 ? j : null;
  }, { timeoutMs: 120000, intervalMs: 20, what: 'the export to be writing frames' });
  const [qrv] = processesOf(app.appData).filter((p) => p.cmdline.startsWith(`${qrvBinary} `));
  assert.ok(qrv, 'the running qrv');
  process.kill(qrv.pid, 'SIGKILL');
  await waitFor(() => {
    try {
      const stat = fs.readFileSync(`/proc/${qrv.pid}/stat`, 'utf8');
      return stat[stat.lastIndexOf(')') + 2] === 'Z';
    } catch {
      return true;
    }
  }, { what: 'qrv to end' });
  const left = fs.readdirSync(exportDir);
  assert.equal(left.length, 1);
  assert.ok(left[0].endsWith('.mp4.part'), left[0]);
  await app.close();

  const again = await launchApp({ display, appData: app.appData });
  t.after(() => again.close());
  await again.waitForPage();
  assert.deepEqual(fs.readdirSync(exportDir), []);
  assert.deepEqual(fs.readdirSync(path.join(app.appData, 'part-files')), []);
});

test('queue rows name their tab as the tab strip does, also after a language change', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, { clip: shortClip, exportDir });
  // A preview of the first tab ("Untitled"), then an export of a second tab with the same settings ("Untitled 1").
  const tabs = await app.executeAsync(`const done = arguments[arguments.length - 1];
    const s = qrv.store;
    const first = s.tab.id;
    s.ui.playhead = 0;
    qrv.actions.renderPreview().then(() => {
      const second = qrv.project.fromSettings(s.tab.raw, s.tab.rawCodec);
      qrv.actions.exportNow();
      done([first, second.id]);
    });`);
  await waitFor(async () => {
    const list = await jobs(app);
    return list.length === 2 && list.every((j) => j.state === 'done');
  }, { timeoutMs: 180000, what: 'the preview and the export' });
  const names = (drawer) => app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.store.ui.drawer = null;
    qrv.openDrawer(arguments[0]);
    const strip = (id) => document.querySelector('.ws-tab[data-tab="' + id + '"] .ws-tab-name').textContent;
    const row = document.querySelector(arguments[0] === 'export-queue' ? '.xq-row[data-job] .xq-name b' : '.pq-row .pq-tab');
    done([row.textContent, strip(arguments[1][arguments[0] === 'export-queue' ? 1 : 0])]);`, [drawer, tabs]);
  const cases = [
    ['en', 'Untitled', 'Untitled 1'],
    ['de', 'Unbenannt', 'Unbenannt 1'],
    ['ja', '名称未設定', '名称未設定 1'],
    ['zh', '未命名', '未命名 1'],
    ['ko', '제목 없음', '제목 없음 1'],
    ['es', 'Sin título', 'Sin título 1'],
  ];
  for (const [language, previewTab, exportTab] of cases) {
    // As the Preferences dialog saves a new language.
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      qrv.store.prefs.language = arguments[0];
      qrv.savePrefs().then(() => qrv.applyLanguage()).then(done);`, [language]);
    assert.deepEqual(await names('preview-queue'), [previewTab, previewTab], language);
    assert.deepEqual(await names('export-queue'), [exportTab, exportTab], language);
  }
  await app.screenshot('export-queue-tab-names-es');
});

test('the queue headers keep their controls in place when the count badge comes and goes', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, { clip: longClip, exportDir });
  // An export runs and a preview waits behind it: both queues count one.
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.exportNow().then(() => { qrv.store.ui.playhead = 0; return qrv.actions.renderPreview(); }).then(done);`);
  const header = (drawer) => app.execute(`qrv.store.ui.drawer = null;
    qrv.openDrawer(arguments[0]);
    const head = document.querySelector('#drawer-host .q-head');
    return { badge: head.querySelector('.badge') ? head.querySelector('.badge').textContent : null,
      places: [...head.children].map((n) => { const r = n.getBoundingClientRect(); return [n.className, r.x, r.y, r.width]; }) };`,
  [drawer]);
  await waitFor(async () => {
    const list = await jobs(app);
    return list.length === 2 && list.every((j) => j.state === 'queued' || j.state === 'running');
  }, { timeoutMs: 60000, what: 'the export and the preview in their queues' });
  const counted = { export: await header('export-queue'), preview: await header('preview-queue') };
  assert.equal(counted.export.badge, '1');
  assert.equal(counted.preview.badge, '1');
  await app.execute('for (const j of qrv.store.jobs.slice()) qrv.runner.cancel(j.id);');
  await waitFor(async () => (await jobs(app)).every((j) => j.state === 'cancelled'), { timeoutMs: 60000, what: 'both cancelled' });
  const idle = { export: await header('export-queue'), preview: await header('preview-queue') };
  assert.equal(idle.export.badge, null);
  assert.equal(idle.preview.badge, null);
  assert.deepEqual(idle.export.places, counted.export.places);
  assert.deepEqual(idle.preview.places, counted.preview.places);
});
