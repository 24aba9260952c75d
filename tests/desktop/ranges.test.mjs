// Ranges of a 30000/1001 clip whose frames show their number, marked, exported and previewed through the
// window: the file holds exactly the frames In..Out-1, each once, in order, with its sound, and the job's
// total says as many. Marks set in the middle of a frame, and where a time rounded to the millisecond falls
// on the other side of a frame's start, name that frame.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, waitFor, binDir, workspaceWithStandIn } from './harness.mjs';
import { numberedClip } from './window-pixels.mjs';

const RATE = 30000 / 1001;
const FRAMES = 200;
const BITS = 8;

let display;
let work;
let clip;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-ranges-'));
  clip = path.join(work, 'numbered.mp4');
  // Sound as long as the picture.
  numberedClip(clip, { rate: '30000/1001', bits: BITS, height: 64, encode: ['-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=48000', '-t', (FRAMES / RATE - 1e-6).toFixed(6), '-c:v', 'libx264', '-crf', '10',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac'] });
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// The number every frame of `video` shows, in stored order.
function numbersIn(video) {
  const width = BITS * 32;
  const raw = execFileSync(path.join(binDir, 'ffmpeg'), ['-v', 'error', '-nostdin', '-i', video, '-map', '0:v:0',
    '-vf', `scale=${width}:64:flags=area`, '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'],
  { maxBuffer: 1 << 28 });
  const out = [];
  for (let at = 0; at + width * 64 <= raw.length; at += width * 64) {
    let n = 0;
    for (let bit = 0; bit < BITS; bit++) if (raw[at + 32 * width + bit * 32 + 16] > 128) n |= 1 << bit;
    out.push(n);
  }
  return out;
}

// Seconds of each stream of `video`.
function streamSeconds(video) {
  const out = execFileSync(path.join(binDir, 'ffprobe'), ['-v', 'error', '-show_entries', 'stream=codec_type,duration',
    '-of', 'csv=p=0', video]).toString();
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split(',')).map(([k, v]) => [k, Number(v)]));
}

const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

// The program with the numbered clip on the workspace and a tab that upscales x2 with the stand-in model.
async function start(t, exportDir) {
  const app = await workspaceWithStandIn(t, { display, scratch: work, clip,
    prefs: { export_dir: exportDir, preview_duration: 'inout' } });
  await waitFor(() => app.execute('return qrv.store.project.inputs.length === 1 && !!qrv.player;'),
    { what: 'the clip on the workspace' });
  return app;
}

// The marks set as the user sets them: the playhead moved to `inAt` and `outAt` (seconds), In and Out pressed.
async function mark(app, inAt, outAt) {
  await app.execute(`qrv.player.pause(); qrv.player.seek(arguments[0]); qrv.actions.markIn();
    qrv.player.seek(arguments[1]); qrv.actions.markOut();`, [inAt, outAt]);
  return app.execute('return qrv.activeInput().trim;');
}

// Runs `action` (a page action) and waits for the newest job to finish; its row as the store has it.
async function runJob(app, action) {
  const before = await app.execute('return qrv.store.jobs.length;');
  await app.execute(`qrv.actions.${action}();`);
  return waitFor(async () => {
    const jobs = await app.execute(`return qrv.store.jobs.map((j) => ({ id: j.id, kind: j.kind, state: j.state,
      frame: j.frame, total: j.total, error: j.error, output: j.output }));`);
    const job = jobs.length > before ? jobs[jobs.length - 1] : null;
    if (job && (job.state === 'error' || job.state === 'cancelled')) throw new Error(`${action}: ${job.error}`);
    return job && job.state === 'done' ? job : null;
  }, { timeoutMs: 180000, intervalMs: 100, what: `the ${action} job to finish` });
}

// [In, Out) as frames, and where in their frame the marks stand (a fraction of a frame); a millisecond-rounded
// time of frame 45 (1.5015 s) lies on either side of it.
const CASES = [
  { name: 'frames 45 to 86', first: 45, end: 86, at: (n) => n / RATE },
  { name: 'marks set in the middle of a frame', first: 144, end: 157, at: (n) => (n + 0.4) / RATE },
  { name: 'times rounded down to the millisecond', first: 45, end: 86, at: (n) => Math.floor((n / RATE) * 1000) / 1000 },
  { name: 'times rounded up to the millisecond', first: 45, end: 86, at: (n) => Math.ceil((n / RATE) * 1000) / 1000 },
  { name: 'from the first frame', first: 0, end: 12, at: (n) => n / RATE },
];
// Previews render only what no earlier one holds: ranges apart from each other.
const PREVIEWS = [
  CASES[0],
  CASES[1],
  { name: 'times rounded up to the millisecond', first: 100, end: 131, at: (n) => Math.ceil((n / RATE) * 1000) / 1000 },
];

test('an export of In to Out holds exactly those frames, each once, with their sound', async (t) => {
  const exportDir = fs.mkdtempSync(path.join(work, 'exports-'));
  const app = await start(t, exportDir);
  for (const c of CASES) {
    const marks = await mark(app, c.at(c.first), c.at(c.end));
    const job = await runJob(app, 'exportNow');
    const frames = numbersIn(job.output);
    assert.deepEqual(frames, range(c.first, c.end), `${c.name}: marks ${JSON.stringify(marks)}`);
    assert.equal(job.total, c.end - c.first, `${c.name}: the job's total`);
    const seconds = streamSeconds(job.output);
    // The sound is cut with the picture: never a frame's length apart (AAC is copied whole).
    assert.ok(Math.abs(seconds.audio - (c.end - c.first) / RATE) < 0.5 / RATE + 0.022,
      `${c.name}: sound ${seconds.audio} s for ${seconds.video} s of picture`);
  }
});

test('a preview of In to Out holds exactly those frames and is offered for them', async (t) => {
  const app = await start(t, work);
  for (const c of PREVIEWS) {
    await mark(app, c.at(c.first), c.at(c.end));
    const job = await runJob(app, 'renderPreview');
    assert.deepEqual(numbersIn(job.output), range(c.first, c.end), c.name);
    assert.equal(job.total, c.end - c.first, `${c.name}: the job's total`);
    const segment = await app.execute(`return qrv.previews.segments(qrv.store.tab.id, qrv.activeInput().path)
      .find((s) => s.id === arguments[0]);`, [job.id]);
    assert.deepEqual([segment.start, segment.end], [c.first, c.end], c.name);
  }
});
