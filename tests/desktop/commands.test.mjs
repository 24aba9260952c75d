// The shell's own commands end to end in the real program: a development-hook export with a
// stand-in model, and native file dialogs answered through X input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, sleep, binDir, installStandInModel } from './harness.mjs';
import { startFakeServices, writePrefs } from './fake-services.mjs';

let display;
let work;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-commands-'));
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

function probe(file) {
  const out = execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0',
    '-count_frames', '-show_entries', 'stream=codec_name,width,height,nb_read_frames', '-of', 'json', file]);
  return JSON.parse(out).streams[0];
}

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

// The page's export job once it has ended: { state, args, error }.
const endedExport = (app) => waitFor(() => app.execute(`
  const job = qrv.store.jobs.find((j) => j.kind === 'export');
  return job && ['done', 'error', 'cancelled'].includes(job.state) ? { state: job.state, args: job.args, error: job.error } : null;`),
{ timeoutMs: 240000, what: "the page's export to end" });

// What the hooks asked for, done by the page: the clip imported, its export written to `output` whole.
async function checkHookExport(app, devLog, clip, output) {
  await waitFor(() => readLog(devLog).includes('dev: import done'), { timeoutMs: 120000, what: 'the page importing QRV_IMPORT' });
  assert.deepEqual(await app.execute('return qrv.store.project.inputs.map((i) => i.path);'), [clip]);
  const job = await endedExport(app);
  assert.equal(job.state, 'done', job.error);
  assert.equal(job.args.output, output);
  assert.ok(readLog(devLog).split('\n').includes(`dev-export ${output}`), readLog(devLog));
  const facts = probe(output);
  assert.equal(facts.codec_name, 'h264');
  assert.deepEqual([facts.width, facts.height], [job.args.outW, job.args.outH]);
  assert.equal(Number(facts.nb_read_frames), 20);
  assert.deepEqual(fs.readdirSync(path.dirname(output)), [path.basename(output)]);
}

test('QRV_IMPORT and QRV_EXPORT drive a real export; a job reports its progress in order', async (t) => {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  installStandInModel(appData, work);
  const clip = makeClip(path.join(work, 'source clip.mp4'), { seconds: 2, size: '160x120', rate: 10 });
  const output = path.join(work, 'exports', 'result.mp4');
  fs.mkdirSync(path.dirname(output));
  const devLog = path.join(work, 'dev.log');
  const app = await launchApp({ display, appData, env: { QRV_IMPORT: clip, QRV_EXPORT: output, QRV_LOG: devLog } });
  t.after(() => app.close());
  await app.waitForPage();
  await checkHookExport(app, devLog, clip, output);

  // Progress of a job the test starts itself, heard from before its start.
  await app.execute(`window.__progress = [];
    window.__QRV__.listen('upscale-progress', (e) => window.__progress.push(e.payload));`);
  const again = path.join(work, 'again', 'again.mp4');
  fs.mkdirSync(path.dirname(again));
  const reply = await app.invoke('run_upscale', { jobId: 'again-1', input: clip, output: again,
    modelName: 'stand-in', scale: 2, outW: 320, outH: 240, codec: 'h264', audio: 'copy', fx: {} });
  assert.deepEqual(reply, { ok: true, value: again });
  const progress = await waitFor(async () => {
    const seen = await app.execute("return window.__progress.filter((p) => p.job_id === 'again-1');");
    return seen.length && seen.at(-1).stage === 'done' ? seen : null;
  }, { what: 'the last progress event' });
  assert.equal(progress[0].stage, 'loading_model');
  const frames = progress.filter((p) => p.stage === 'processing').map((p) => p.frame);
  assert.deepEqual(frames, [1, 5, 10, 15, 20]);
  assert.ok(progress.every((p) => p.total === (p.stage === 'loading_model' ? 0 : 20)));
  assert.deepEqual(progress.at(-1), { job_id: 'again-1', frame: 20, total: 20, fps: 0, eta_secs: 0, stage: 'done' });
  // Field order as the page receives it.
  assert.deepEqual(await app.execute('return Object.keys(window.__progress[0]);'),
    ['job_id', 'frame', 'total', 'fps', 'eta_secs', 'stage']);

  // The finished export is open to the media server.
  const src = await app.execute('return window.__QRV__.convertFileSrc(arguments[0]);', [output]);
  const response = await fetch(src, { headers: { Range: 'bytes=0-15' } });
  assert.equal(response.status, 206);
});

test('hook events that fire before the page has started wait for it, in order', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  installStandInModel(appData, work);
  const catalogue = fs.readFileSync(path.join(appData, 'models.json'));
  fs.writeFileSync(path.join(appData, 'session.json'),
    JSON.stringify({ token: 'tok-late', email: 'late@example.com', user_id: 'u-late' }));
  service.accounts.set('tok-late', { email: 'late@example.com', userId: 'u-late' });
  // The start sequence waits for the catalogue, which the service holds back until the test lets it go.
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  t.after(() => release());
  service.routes['GET /manifest.json'] = async (request, response) => {
    await released;
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(catalogue);
  };
  const clip = makeClip(path.join(work, 'late clip.mp4'), { seconds: 2, size: '160x120', rate: 10 });
  const output = path.join(work, 'late', 'late.mp4');
  fs.mkdirSync(path.dirname(output));
  const devLog = path.join(work, 'late.log');
  const app = await launchApp({ display, appData, env: { QRV_IMPORT: clip, QRV_EXPORT: output, QRV_LOG: devLog } });
  t.after(() => app.close());
  await app.waitForPage();
  const held = (event) => app.stderr().includes(`event ${event} held until the page listens to it`);
  await waitFor(() => held('import-paths') && held('dev-export'), { timeoutMs: 60000, what: 'the hooks to fire' });
  assert.equal(readLog(devLog).includes('dev: boot done'), false);
  release();
  await checkHookExport(app, devLog, clip, output);
  const lines = readLog(devLog).split('\n');
  const at = (prefix) => lines.findIndex((line) => line.startsWith(prefix));
  assert.ok(at('dev: boot done') >= 0 && at('dev: boot done') < at('dev: import done'), readLog(devLog));
  assert.ok(at('dev: import done') < at('dev-export '), readLog(devLog));
});

// The GTK dialog under Xvfb (no portal): its window found by title and focused, then real key
// presses (XTEST; GTK ignores keys sent to a window as synthetic events).
function xdotool(args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display } }).toString().trim();
}

async function answerDialog(title, steps) {
  const id = await waitFor(() => {
    try { return xdotool(['search', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0]; } catch { return null; }
  }, { what: `the "${title}" dialog` });
  await sleep(500);
  xdotool(['windowfocus', '--sync', id]);
  for (const step of steps) {
    if (step.type !== undefined) xdotool(['type', '--delay', '10', step.type]);
    else xdotool(['key', step.key]);
    await sleep(400);
  }
}

test('file dialogs return the typed path, or null when cancelled', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  const folder = fs.mkdtempSync(path.join(work, 'picks-'));
  const video = makeClip(path.join(folder, 'Clip.MOV'), { seconds: 1 });

  const saved = app.invoke('pick_save_path', { defaultName: 'clip_1_ultra.mp4', dir: folder });
  await answerDialog('Export as', [{ key: 'ctrl+a' }, { type: path.join(folder, 'typed name.mp4') }, { key: 'Return' }]);
  assert.deepEqual(await saved, { ok: true, value: path.join(folder, 'typed name.mp4') });

  // Several files may be chosen: the reply is a list.
  const picked = app.invoke('pick_videos', {});
  await answerDialog('Import videos', [{ key: 'ctrl+l' }, { type: video }, { key: 'Return' }]);
  assert.deepEqual(await picked, { ok: true, value: [video] });

  // The folder dialog has no title of its own: the toolkit names it after the program.
  const cancelled = app.invoke('pick_folder', {});
  await answerDialog('qrv', [{ key: 'Escape' }]);
  assert.deepEqual(await cancelled, { ok: true, value: null });

  const bad = await app.invoke('pick_save_path', { dir: folder });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /defaultName/);
});
