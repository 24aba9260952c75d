// Pauses on a crowded machine, read back from the real window: the program shares its processors with two
// processor-bound processes per processor, and every pause, followed at once by Mark In, must end on the
// frame the time code names without the stage ever showing no picture on the way.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { waitFor, allowedCpus, pinTo, startBurners } from './harness.mjs';
import { painted, signedInWindow, numberedClip, frameOnScreen } from './window-pixels.mjs';

const RATE = 25;
const FRAMES = 250;
const BITS = 8;
const PAUSES = 30;

// This process is pinned before it starts anything, so the display, the driver, qrv and its web processes
// all run on the same processors as the busy ones.
const cpus = allowedCpus().slice(0, 4);

let session, app, work, stopBurners;

before(async () => {
  pinTo(cpus);
  stopBurners = startBurners(cpus, 2 * cpus.length);
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-busy-'));
  // Every frame of the clip shows a number other than 0, so a reading of 0 is a stage without a picture.
  const clip = numberedClip(path.join(work, 'numbered.mp4'), { rate: String(RATE), frames: FRAMES, bits: BITS });
  session = await signedInWindow();
  ({ app } = session);
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths([arguments[0]]).then(() => done());`, [clip]);
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source');
    return m && m.readyState === 4 && m.networkState === m.NETWORK_IDLE;`), { timeoutMs: 120000, what: 'the numbered clip loaded' });
});

after(async () => {
  await session?.close();
  await stopBurners?.();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('beside busy processes on the same processors every pause keeps a picture on the stage and ends on the frame it names', async (t) => {
  const pauses = [];
  for (let i = 0; i < PAUSES; i++) {
    const at = 0.5 + ((i * 0.77) % 8.8);
    await app.execute('qrv.player.seek(arguments[0]);', [at - 0.45]);
    await waitFor(() => app.execute("return !document.querySelector('#ws-player .pl-source').seeking;"), { what: 'the seek' });
    await app.execute('qrv.actions.play();');
    await waitFor(() => app.execute('return qrv.store.ui.playing && qrv.store.ui.playhead >= arguments[0];', [at]),
      { what: `playback to pass ${at.toFixed(2)} s` });
    await app.execute(`document.getElementById('ws-play').click();
      qrv.actions.markIn();`);
    const started = Date.now();
    const named = await app.execute(`const [s, f] = document.getElementById('ws-timecode').textContent.split(':').slice(2).map(Number);
      return s * arguments[0] + f;`, [RATE]);
    // The screen, read until it shows the named frame; the times are figures for the report only.
    const pictures = [];
    let blankSince = null;
    let longestBlankMs = 0;
    const shown = await waitFor(async () => {
      await painted(app);
      const now = await frameOnScreen(session, BITS);
      if (pictures[pictures.length - 1] !== now) pictures.push(now);
      if (now === 0 && blankSince === null) blankSince = Date.now();
      if (now !== 0 && blankSince !== null) {
        longestBlankMs = Math.max(longestBlankMs, Date.now() - blankSince);
        blankSince = null;
      }
      return now === named;
    }, { timeoutMs: 60000, intervalMs: 20, what: `the picture on frame ${named}` }).then(() => true, () => false);
    if (blankSince !== null) longestBlankMs = Math.max(longestBlankMs, Date.now() - blankSince);
    pauses.push({ named, shown, blank: pictures.includes(0), pictures, ms: Date.now() - started, longestBlankMs });
  }
  const wrong = pauses.filter((p) => !p.shown || p.blank);
  t.diagnostic(`${pauses.length} pauses; longest until the named frame ${Math.max(...pauses.map((p) => p.ms))} ms; `
    + `longest without a picture ${Math.max(...pauses.map((p) => p.longestBlankMs))} ms; on processors ${cpus.join(',')}`);
  assert.deepEqual(wrong, [], `${wrong.length} of ${pauses.length} pauses left the stage without a picture or off the named frame: `
    + JSON.stringify(wrong.map(({ named, shown, pictures, longestBlankMs }) => ({ named, shown, pictures, longestBlankMs }))));
  await waitFor(() => app.execute("return !document.querySelector('#ws-player .pl-still');"),
    { what: 'the still of the last pause to give way to the video' });
});
