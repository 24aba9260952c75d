// Files as cameras, phones and ffmpeg make them, in the real window: the workspace counts the frames the
// stream holds, "Go to end" and the steps show the frames they name (the picture read back from the screen),
// whether the picture starts after its sound, the stream has no time stamps of its own, or the name holds a
// line break.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { waitFor, binDir } from './harness.mjs';
import { signedInWindow, numberedClip, pictureShows as showsFrame } from './window-pixels.mjs';

const BITS = 8;

let session, app, work;
const clips = {};

// A clip whose frames show their number as bars (window-pixels' frameOnScreen reads them), at `rate`,
// `frames` long, with the ffmpeg options `more` (extra inputs and codecs), written to `name`.
const numbered = (name, rate, frames, more) => numberedClip(path.join(work, name), { rate, bits: BITS, encode: more(frames) });

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-sources-'));
  // Matroska with AAC and AC-3 as ffmpeg writes it: the picture starts 23 ms after the sound.
  clips.lateMkv = numbered('late.mkv', 25, 75, () => ['-f', 'lavfi', '-i', 'sine', '-f', 'lavfi', '-i', 'sine=f=660',
    '-t', '3', '-map', '0', '-map', '1', '-map', '2', '-c:v', 'libx264', '-crf', '10', '-c:a:0', 'aac', '-c:a:1', 'ac3']);
  // The same in MP4, which the page plays as it is: its edit list holds the picture back.
  clips.lateMp4 = path.join(work, 'late.mp4');
  execFileSync(path.join(binDir, 'ffmpeg'), ['-v', 'error', '-nostdin', '-y', '-i', clips.lateMkv, '-map', '0:v',
    '-map', '0:a:0', '-c', 'copy', clips.lateMp4]);
  clips.raw = numbered('raw.h264', 25, 75, (n) => ['-frames:v', String(n), '-c:v', 'libx264', '-crf', '10']);
  clips.apng = numbered('anim.png', 10, 30, (n) => ['-frames:v', String(n), '-pix_fmt', 'rgb24', '-f', 'apng']);
  clips.lineBreak = numbered('line\nbreak.mp4', 25, 50, (n) => ['-frames:v', String(n), '-c:v', 'libx264', '-crf', '10']);
  session = await signedInWindow();
  ({ app } = session);
});

after(async () => {
  await session?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Closes every input, imports `file` and waits until its picture can be read from the screen.
async function open(file) {
  await app.execute("qrv.menuHandlers['file.close_all_inputs'](); qrv.store.ui.zoom = 'fit';");
  const failed = await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths([arguments[0]]).then(() => done(qrv.store.ui.flash || null), (e) => done(String(e)));`, [file]);
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source');
    return qrv.store.project.inputs.length === 1 && m && m.readyState >= 2 && !m.error;`),
  { timeoutMs: 120000, what: `${path.basename(file)} loaded (${failed})` });
}

const pictureShows = (frame, what) => showsFrame(session, BITS, frame, what);

const playheadFrame = () => app.execute('return Math.round(qrv.store.ui.playhead * qrv.player.fps(qrv.activeInput()));');

// The frame count the workspace shows, then the picture and playhead at the end, the start and two steps.
async function walk(name, frames) {
  assert.equal(await app.execute('return qrv.timeline.frameCount(qrv.activeInput(), qrv.player.fps(qrv.activeInput()));'),
    frames, `${name}: the frames the workspace counts`);
  const moves = [
    ['Go to end', 'qrv.actions.toEnd();', frames - 1],
    ['Go to start', 'qrv.actions.toStart();', 0],
    ['a step forward from the start', 'qrv.actions.stepFwd();', 1],
    ['another step', 'qrv.actions.stepFwd();', 2],
    ['a step back', 'qrv.actions.stepBack();', 1],
  ];
  for (const [what, action, frame] of moves) {
    await app.execute(action);
    await pictureShows(frame, `${name}: ${what}`);
    assert.equal(await playheadFrame(), frame, `${name}: ${what}: the playhead`);
  }
}

test('a picture that starts after its sound: every frame counted once, and the steps show each', async () => {
  for (const [name, file] of [['Matroska, through its proxy', clips.lateMkv], ['MP4, played as it is', clips.lateMp4]]) {
    await open(file);
    await walk(name, 75);
  }
});

test('a raw stream and an animated PNG are counted by reading them, and play to their last frame', async () => {
  for (const [name, file, frames] of [['raw H.264', clips.raw, 75], ['animated PNG', clips.apng, 30]]) {
    await open(file);
    assert.equal(await app.execute('return qrv.store.project.inputs[0].thumbs.length;'), 10, `${name}: the filmstrip`);
    await walk(name, frames);
  }
});

test('a file whose name holds a line break plays', async () => {
  await open(clips.lineBreak);
  await app.execute('qrv.player.seek(arguments[0]);', [20 / 25]);
  await pictureShows(20, 'a seek to frame 20');
});
