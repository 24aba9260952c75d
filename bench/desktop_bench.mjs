#!/usr/bin/env node
// Desktop program figures under Xvfb: cold start to first page load, and the bridge's round trip
// (median over 500 sequential app_version calls). Build qrv first (scripts/build qrv).
//   node bench/desktop_bench.mjs [RUNS]
import { startDisplay, launchApp, waitFor } from '../tests/desktop/harness.mjs';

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
} finally {
  await display.stop();
}
