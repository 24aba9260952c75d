#!/usr/bin/env node
// An export through the desktop program as a user makes it (the page's Export action, its job runner,
// run_upscale, progress events to the page) against the same export by qrv_cli, on a generated 10 s
// 640x360 clip with the real x2 model. Prints both wall times and the difference; rounds alternate so
// that a busy machine slows both alike. Build qrv and qrv_cli first; the model comes from
// tools/fetch-real-models (or --model PATH).
//   node bench/export_bench.mjs [--model PATH] [--rounds 2] [--seconds 10]
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, binDir } from '../tests/desktop/harness.mjs';

const opts = { rounds: 2, seconds: 10,
  model: path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'), 'qorvin', 'models',
    'realesr-animevideov3-x2.onnx') };
for (let i = 2; i < process.argv.length; i += 2) opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
if (!fs.existsSync(opts.model)) {
  console.error(`${opts.model} is missing: run tools/fetch-real-models or pass --model PATH`);
  process.exit(2);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-export-bench-'));
const clip = makeClip(path.join(work, 'clip.mp4'), { seconds: Number(opts.seconds), size: '640x360', rate: 30 });
const bytes = fs.readFileSync(opts.model);
const digest = crypto.createHash('sha256').update(bytes).digest('hex');

// The model installed as the catalogue entry "anime-fast": like qrv_cli's default, it runs each frame
// as one tile.
function appData() {
  const dir = fs.mkdtempSync(path.join(work, 'data-'));
  const folder = path.join(dir, 'models', 'anime-fast');
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(opts.model, path.join(folder, `2x-${digest.slice(0, 12)}.onnx`));
  fs.writeFileSync(path.join(dir, 'models.json'), JSON.stringify({ version: 1, models: [{
    id: 'anime-fast', name: 'Anime Fast', arch: 'esrgan', scales: [2],
    files: { 2: { url: 'https://storage.invalid/m.onnx', sha256: digest, bytes: bytes.length } } }] }));
  return dir;
}

async function programExport(display, out) {
  fs.rmSync(out, { force: true });
  const app = await launchApp({ display, appData: appData() });
  try {
    await app.waitForPage();
    await waitFor(() => app.execute('return !!(window.qrv && qrv.runner && qrv.store.ui.screen === "activation");'),
      { what: 'the page' });
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      qrv.setSession({ email: 'bench@example.com' });
      qrv.actions.importPaths([arguments[0]]).then(() => { qrv.closeDialog(); done(); });`, [clip]);
    await app.execute(`const s = qrv.store;
      if (!s.tab) s.tab = { id: 'bench', name: 'Bench', filters: qrv.project.defaultFilters(), codec: qrv.project.defaultCodec(s.prefs) };
      s.tab.filters.enhancement.on = true;
      s.tab.filters.enhancement.model = 'anime-fast';
      s.tab.filters.enhancement.resolution = '2x';
      s.prefs = Object.assign(s.prefs || {}, { export_dir: arguments[0] });`, [path.dirname(out)]);
    const t0 = performance.now();
    await app.execute('qrv.actions.exportNow();');
    const job = await waitFor(() => app.execute(`const j = qrv.store.jobs[0];
      return j && ['done', 'error', 'cancelled'].includes(j.state) ? { state: j.state, error: j.error, output: j.output,
        elapsed: j.elapsedSecs } : null;`), { timeoutMs: 3600000, intervalMs: 50, what: 'the export' });
    const wall = (performance.now() - t0) / 1000;
    if (job.state !== 'done') throw new Error(`export ${job.state}: ${job.error}`);
    fs.renameSync(job.output, out);
    return { wall, job: job.elapsed };
  } finally {
    await app.close();
  }
}

function cliExport(out) {
  fs.rmSync(out, { force: true });
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    const child = spawn(path.join(binDir, 'qrv_cli'), ['upscale', '--model', opts.model, '-i', clip, '-o', out],
      { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, QRV_APP_DATA: appData() } });
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => (code === 0 ? resolve((performance.now() - t0) / 1000) : reject(new Error(err))));
  });
}

function frames(file) {
  return Number(execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-select_streams', 'v:0', '-count_frames',
    '-show_entries', 'stream=nb_read_frames,width,height', '-of', 'csv=p=0', file]).toString().trim().split(',').at(-1));
}

const display = await startDisplay();
try {
  const program = [];
  const cli = [];
  for (let r = 0; r < Number(opts.rounds); ++r) {
    const p = await programExport(display, path.join(work, 'program.mp4'));
    const c = await cliExport(path.join(work, 'cli.mp4'));
    program.push(p);
    cli.push(c);
    console.log(`round ${r + 1}: program ${p.wall.toFixed(2)} s (job ${p.job.toFixed(2)} s), qrv_cli ${c.toFixed(2)} s`);
  }
  const bestProgram = Math.min(...program.map((p) => p.wall));
  const bestCli = Math.min(...cli);
  console.log(`clip ${opts.seconds} s 640x360 at 30 fps -> 1280x720, model ${path.basename(opts.model)}; frames written: ` +
    `program ${frames(path.join(work, 'program.mp4'))}, qrv_cli ${frames(path.join(work, 'cli.mp4'))}`);
  console.log(`best of ${opts.rounds}: program ${bestProgram.toFixed(2)} s, qrv_cli ${bestCli.toFixed(2)} s ` +
    `(${(((bestProgram - bestCli) / bestCli) * 100).toFixed(1)}%; target within 10%)`);
} finally {
  await display.stop();
  fs.rmSync(work, { recursive: true, force: true });
}
