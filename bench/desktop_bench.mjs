#!/usr/bin/env node
// Desktop program figures under Xvfb: cold start to first page load, the bridge's round trip
// (median over 500 sequential app_version calls), how fast what is no video file is refused (a FIFO
// and a live playlist, through probe_video and run_upscale), and the window's answer to app_version
// while a probe runs (held by a stand-in ffprobe). Build qrv first (scripts/build qrv).
//   node bench/desktop_bench.mjs [RUNS]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, waitFor, makeClip, installWithProbeGate } from '../tests/desktop/harness.mjs';

const runs = Number(process.argv[2] || 5);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const display = await startDisplay();
try {
  const inProgram = [];
  const fromSession = [];
  let roundTrips = [];
  for (let i = 0; i < runs; ++i) {
    const t0 = performance.now();
    const app = await launchApp({ display });
    try {
      await app.waitForPage();
      fromSession.push(performance.now() - t0);
      const line = await waitFor(() => /page loaded (\d+) ms after start/.exec(app.stderr()), { what: 'the load line' });
      inProgram.push(Number(line[1]));
      if (i === 0) {
        roundTrips = await app.executeAsync(`
          const done = arguments[arguments.length - 1];
          (async () => {
            // The page's clock ticks in whole milliseconds: time batches of 10 calls.
            const times = [];
            for (let n = 0; n < 50; ++n) {
              const t = performance.now();
              for (let k = 0; k < 10; ++k) await window.__QRV__.invoke('app_version', {});
              times.push((performance.now() - t) / 10);
            }
            done(times);
          })();`);
      }
    } finally {
      await app.close();
    }
  }
  console.log(`cold start to first page load (program start -> load finished), median of ${runs}: ${median(inProgram)} ms`);
  console.log(`  runs: ${inProgram.join(', ')} ms`);
  console.log(`new WebDriver session to page ready (driver launch included), median of ${runs}: ${median(fromSession).toFixed(0)} ms`);
  const mean = roundTrips.reduce((a, b) => a + b, 0) / roundTrips.length;
  console.log(`bridge round trip (app_version, 500 calls in batches of 10): median ${median(roundTrips).toFixed(3)} ms, mean ${mean.toFixed(3)} ms`);
  console.log(`  slowest batch: ${Math.max(...roundTrips).toFixed(3)} ms per call`);
  await refusalsAndAnswers(display);
} finally {
  await display.stop();
}

// Milliseconds the page waits for one command's answer, with the answer.
async function timedInvoke(app, cmd, args) {
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    const t = performance.now();
    window.__QRV__.invoke(arguments[0], arguments[1]).then(
      (value) => done({ ms: performance.now() - t, ok: true }),
      (error) => done({ ms: performance.now() - t, ok: false, error: String(error) }));`, [cmd, args]);
}

async function refusalsAndAnswers(display) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-bench-inputs-'));
  const gated = installWithProbeGate();
  try {
    execFileSync('mkfifo', [path.join(folder, 'fifo.mp4')]);
    fs.writeFileSync(path.join(folder, 'live.mp4'),
      '#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.0,\nsegment0.ts\n');
    const clip = makeClip(path.join(folder, 'clip.mp4'));
    const app = await launchApp({ display });
    try {
      await app.waitForPage();
      // The first probe of a run also asks ffprobe for the containers it reads.
      for (const name of ['fifo.mp4', 'live.mp4']) {
        const input = path.join(folder, name);
        const probes = [], jobs = [];
        let probe, job;
        for (let i = 0; i < 5; ++i) {
          probe = await timedInvoke(app, 'probe_video', { path: input, restoring: true });
          job = await timedInvoke(app, 'run_upscale', { jobId: `bench-${name}-${i}`, input,
            output: path.join(folder, `out-${name}`), modelName: 'none', scale: 2, outW: 640, outH: 480,
            codec: 'h264', audio: 'copy', fx: null });
          probes.push(probe.ms);
          jobs.push(job.ms);
        }
        console.log(`${name} refused, 5 rounds: probe_video median ${median(probes).toFixed(0)} ms (first ` +
          `${probes[0].toFixed(0)} ms), run_upscale median ${median(jobs).toFixed(0)} ms (first ${jobs[0].toFixed(0)} ms)`);
        console.log(`  "${probe.error}" / "${job.error}"`);
      }
    } finally {
      await app.close();
    }
    const held = await launchApp({ display, binary: gated.binary, env: gated.env });
    try {
      await held.waitForPage();
      await held.execute(`window.__probe = null;
        window.__QRV__.invoke('probe_video', { path: arguments[0], restoring: true }).then(
          () => { window.__probe = 'answered'; }, () => { window.__probe = 'failed'; });`, [clip]);
      await waitFor(() => gated.reached(), { what: 'the probe to reach the gate' });
      const answers = [];
      for (let i = 0; i < 20; ++i) answers.push((await timedInvoke(held, 'app_version', {})).ms);
      const still = await held.execute('return window.__probe;');
      gated.release();
      await waitFor(() => held.execute('return window.__probe;'), { what: 'the probe to answer' });
      console.log(`app_version while a probe is held (${still === null ? 'still held' : still} after the calls), ` +
        `20 calls: median ${median(answers).toFixed(1)} ms, slowest ${Math.max(...answers).toFixed(1)} ms`);
    } finally {
      await held.close();
    }
  } finally {
    gated.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}
