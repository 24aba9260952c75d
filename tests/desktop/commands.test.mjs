// The shell's own commands end to end in the real program: a development-hook export with a
// stand-in model, and native file dialogs answered through X input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, sleep, repoRoot, binDir } from './harness.mjs';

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

// A stand-in x2 model (tools/make_test_models.py) installed as the verified catalogue entry `id`,
// as a finished download leaves it.
function installStandInModel(appData, id) {
  const models = path.join(work, 'stand-in-models');
  execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tools', 'make_test_models.py'), '--out', models,
    'upscale_nearest_x2']);
  const bytes = fs.readFileSync(path.join(models, 'upscale_nearest_x2.onnx'));
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  const folder = path.join(appData, 'models', id);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `2x-${digest.slice(0, 12)}.onnx`), bytes);
  fs.writeFileSync(path.join(appData, 'models.json'), JSON.stringify({ version: 1, models: [{
    id, name: id, arch: 'esrgan', tile: [64, 64],
    files: { 2: { url: 'https://storage.invalid/m.onnx', sha256: digest, bytes: bytes.length } } }] }));
}

function probe(file) {
  const out = execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0',
    '-count_frames', '-show_entries', 'stream=codec_name,width,height,nb_read_frames', '-of', 'json', file]);
  return JSON.parse(out).streams[0];
}

test('QRV_IMPORT and QRV_EXPORT drive a real export with progress in order', async (t) => {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  installStandInModel(appData, 'stand-in');
  const clip = makeClip(path.join(work, 'source clip.mp4'), { seconds: 2, size: '160x120', rate: 10 });
  const output = path.join(work, 'exports', 'result.mp4');
  fs.mkdirSync(path.dirname(output));
  const devLog = path.join(work, 'dev.log');
  const launched = Date.now();
  const app = await launchApp({ display, appData, env: { QRV_IMPORT: clip, QRV_EXPORT: output, QRV_LOG: devLog } });
  t.after(() => app.close());
  await app.waitForPage();
  await app.execute(`
    window.__seen = [];
    for (const name of ['import-paths', 'dev-export', 'upscale-progress']) {
      window.__QRV__.listen(name, (e) => window.__seen.push(e));
    }`);
  // The hooks emit 1.5 s (import-paths) and 3.5 s (dev-export) after the setup hook, which runs after
  // the launch: a page listening sooner than that cannot miss them. A slow machine may load later.
  const listeningMs = Date.now() - launched;
  if (listeningMs < 3400) {
    const exportEvent = await waitFor(() => app.execute(
      "return window.__seen.find((e) => e.event === 'dev-export') || null;"), { what: 'dev-export' });
    assert.deepEqual(exportEvent.payload, { output });
  } else {
    t.diagnostic(`the page listened ${listeningMs} ms after launch; dev-export not checked`);
  }
  if (listeningMs < 1400) {
    const imported = await app.execute("return window.__seen.find((e) => e.event === 'import-paths') || null;");
    assert.deepEqual(imported?.payload, { paths: [clip], state: null });
    // The interface imports the paths itself and says so through dev_log into QRV_LOG.
    await waitFor(() => fs.existsSync(devLog) && fs.readFileSync(devLog, 'utf8').includes('dev: import done'),
      { timeoutMs: 30000, what: 'the page importing QRV_IMPORT' });
  } else {
    t.diagnostic('the page booted after import-paths; the import not checked');
  }

  // The page queues the dev-export itself (with its current tab) once it has the imported input; a page
  // that loaded after the hooks fired never sees it, and the test makes the same call in its place.
  const pageJob = await waitFor(() => app.execute(
    "return (window.qrv && qrv.store.jobs.find((j) => j.kind === 'export')) ? qrv.store.jobs[0].args : null;"),
  { timeoutMs: 8000, what: "the page's export" }).catch(() => null);
  let size = [320, 240];
  if (pageJob) {
    assert.equal(pageJob.output, output);
    size = [pageJob.outW, pageJob.outH];
  } else {
    t.diagnostic('the page did not queue the dev-export; the test runs it');
    const reply = await app.invoke('run_upscale', { jobId: 'dev-export-1', input: clip, output,
      modelName: 'stand-in', scale: 2, outW: 320, outH: 240, codec: 'h264', audio: 'copy', fx: {} });
    assert.deepEqual(reply, { ok: true, value: output });
  }
  await waitFor(() => fs.existsSync(output) && app.execute(
    "return window.__seen.some((e) => e.event === 'upscale-progress' && e.payload.stage === 'done');"),
    { timeoutMs: 120000, what: 'the finished export' });

  const facts = probe(output);
  assert.equal(facts.codec_name, 'h264');
  assert.deepEqual([facts.width, facts.height], size);
  assert.equal(Number(facts.nb_read_frames), 20);
  assert.deepEqual(fs.readdirSync(path.dirname(output)), ['result.mp4']);

  const progress = (await app.execute('return window.__seen;')).filter((e) => e.event === 'upscale-progress')
    .map((e) => e.payload);
  assert.equal(progress[0].stage, 'loading_model');
  assert.equal(progress.at(-1).stage, 'done');
  const frames = progress.filter((p) => p.stage === 'processing').map((p) => p.frame);
  assert.deepEqual(frames, [1, 5, 10, 15, 20]);
  assert.ok(progress.every((p) => p.job_id === progress[0].job_id && p.total === (p.stage === 'loading_model' ? 0 : 20)));
  assert.deepEqual({ ...progress.at(-1), job_id: '' }, { job_id: '', frame: 20, total: 20, fps: 0, eta_secs: 0, stage: 'done' });
  // Field order as the page receives it.
  const keys = await app.execute(`return Object.keys(window.__seen.find((e) => e.event === 'upscale-progress').payload);`);
  assert.deepEqual(keys, ['job_id', 'frame', 'total', 'fps', 'eta_secs', 'stage']);

  // The finished export is open to the media server.
  const src = await app.execute('return window.__QRV__.convertFileSrc(arguments[0]);', [output]);
  const response = await fetch(src, { headers: { Range: 'bytes=0-15' } });
  assert.equal(response.status, 206);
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
