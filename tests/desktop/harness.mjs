// End-to-end harness for the desktop program: Xvfb + WebKitWebDriver driving the real `qrv`
// started with --automation. Plain node (>= 18): fetch for WebDriver, no npm packages.
//
//   import { startDisplay, launchApp } from './harness.mjs';
//   const display = await startDisplay();            // once per test file
//   const app = await launchApp({ display });         // a fresh QRV_APP_DATA each time
//   t.after(() => app.close());                       // ends the session, the driver and qrv
//   await app.invoke('app_version', {});              // -> { ok: true, value: '0.2.0' }
//
// Every process started here is ended by its pid (also when the test process exits).

import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const buildDir = process.env.QRV_BUILD_DIR || path.join(repoRoot, 'build');
export const binDir = path.join(buildDir, 'bin');
export const qrvBinary = path.join(binDir, 'qrv');
export const artifactDir = path.join(buildDir, 'test-artifacts', 'desktop');

const started = new Set();
process.on('exit', () => {
  for (const child of started) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
  }
});

function track(child) {
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` (sync or async) until it returns a truthy value; throws after `timeoutMs`.
export async function waitFor(probe, { timeoutMs = 60000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

async function stopChild(child, { signal = 'SIGTERM', graceMs = 3000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  try { process.kill(child.pid, signal); } catch { return; }
  const done = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
  if (!done) {
    try { process.kill(child.pid, 'SIGKILL'); } catch { /* gone */ }
    await exited;
  }
}

// The processors this process may run on (its affinity), as numbers.
export function allowedCpus() {
  const list = execFileSync('taskset', ['-pc', String(process.pid)], { encoding: 'utf8' }).split(':').pop().trim();
  return list.split(',').flatMap((part) => {
    const [first, last = first] = part.split('-').map(Number);
    return Array.from({ length: last - first + 1 }, (_, i) => first + i);
  });
}

// Pins this process, all its threads and so everything it starts afterwards to the processors `cpus`.
export function pinTo(cpus) {
  execFileSync('taskset', ['-a', '-pc', cpus.join(','), String(process.pid)], { stdio: 'ignore' });
}

// `count` processor-bound processes on the processors `cpus`, as other work on a shared machine would
// run them. Returns stop(), which ends them by their pids; they also end when this process exits.
export function startBurners(cpus, count) {
  const burners = Array.from({ length: count }, () => track(spawn('taskset',
    ['-c', cpus.join(','), 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' })));
  return () => Promise.all(burners.map((burner) => stopChild(burner)));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts Xvfb on a free display number. { display: ':N', pid, stop() }. With `fbdir`, Xvfb keeps its
// screen in that folder as the XWD file Xvfb_screen0 (see readScreen).
export async function startDisplay({ fbdir } = {}) {
  const extra = fbdir ? ['-fbdir', fbdir] : [];
  // -noreset: the server would otherwise reset whenever its last client leaves (between two tests),
  // and a program connecting during that reset is refused.
  const child = track(spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset',
    ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  // A crowded machine can take long to start the server; the wait is bounded and says what it awaited.
  let out = '';
  const number = await new Promise((resolve, reject) => {
    const patience = setTimeout(() => reject(new Error(`Xvfb did not name its display within 120 s (read: "${out}"): ${stderr}`)),
      120000);
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(patience);
        resolve(out.trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(patience);
      reject(new Error(`Xvfb ended (${code}): ${stderr}`));
    });
  }).catch(async (e) => {
    await stopChild(child);
    throw e;
  });
  return { display: `:${number}`, pid: child.pid, stop: () => stopChild(child) };
}

// The environment qrv runs with under the harness.
function appEnvironment(display, appData, extra) {
  const env = { ...process.env, DISPLAY: display, QRV_APP_DATA: appData, GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1',
    ...extra };
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Processes (other than `exceptPids`) whose environment holds QRV_APP_DATA=<appData>: whatever
// qrv started (web processes, ffmpeg) carries it.
export function processesOf(appData, exceptPids = []) {
  const marker = Buffer.from(`QRV_APP_DATA=${appData}\0`);
  return livePids().filter((pid) => !exceptPids.includes(pid)).flatMap((pid) => {
    try {
      if (!fs.readFileSync(`/proc/${pid}/environ`).includes(marker)) return [];
      return [{ pid, cmdline: fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ').trim() }];
    } catch { return []; /* ended or not ours */ }
  });
}

function childrenOf(parent) {
  return livePids().filter((pid) => {
    try {
      // The parent pid is the second field after the parenthesised command name.
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === parent;
    } catch { return false; /* ended */ }
  });
}

function livePids() {
  return fs.readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).map(Number);
}

class App {
  constructor({ driver, port, sessionId, appData, ownsAppData, log, exitFile }) {
    this.exitFile = exitFile;
    this.driver = driver;
    this.base = `http://127.0.0.1:${port}`;
    this.sessionId = sessionId;
    this.appData = appData;
    this.ownsAppData = ownsAppData;
    this.log = log;
    this.closed = false;
  }

  // Standard error of the driver, which includes qrv's own.
  stderr() { return this.log.join(''); }

  async command(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.sessionId}${route}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs `script` (a function body) in the page; `args` as arguments[0..].
  execute(script, args = []) { return this.command('POST', '/execute/sync', { script, args }); }

  // Runs `script` in the page; it ends by calling arguments[arguments.length - 1](result).
  executeAsync(script, args = []) { return this.command('POST', '/execute/async', { script, args }); }

  // One command through the page's bridge: { ok: true, value } or { ok: false, error }.
  invoke(cmd, args) {
    return this.executeAsync(`
      const done = arguments[arguments.length - 1];
      window.__QRV__.invoke(arguments[0], arguments[1]).then(
        (value) => done({ ok: true, value }),
        (error) => done({ ok: false, error, type: typeof error }));`, [cmd, args === undefined ? {} : args]);
  }

  async waitForPage(timeoutMs = 20000) {
    return waitFor(() => this.execute(
      'return document.readyState === "complete" && !!window.__QRV__ && location.href;'),
      { timeoutMs, what: 'the page to load' });
  }

  // Saves a PNG of the page under the build folder's test artifacts; returns the path.
  async screenshot(name) {
    const data = await this.command('GET', '/screenshot');
    fs.mkdirSync(artifactDir, { recursive: true });
    const file = path.join(artifactDir, `${name}.png`);
    fs.writeFileSync(file, Buffer.from(data, 'base64'));
    return file;
  }

  // qrv's exit status once it has ended (128 + N after signal N); launchApp({ recordExit: true }) only.
  async exitStatus() {
    const text = await waitFor(() => {
      const written = fs.existsSync(this.exitFile) ? fs.readFileSync(this.exitFile, 'utf8') : '';
      return written.endsWith('\n') ? written : null;
    }, { timeoutMs: 60000, what: 'qrv to end' });
    fs.rmSync(path.dirname(this.exitFile), { recursive: true, force: true });
    return Number(text);
  }

  // Deletes the session (which ends qrv), then ends the driver by its pid. Safe to call twice.
  async close({ keepAppData = false } = {}) {
    if (this.closed) return;
    this.closed = true;
    try {
      await fetch(`${this.base}/session/${this.sessionId}`, { method: 'DELETE', signal: AbortSignal.timeout(10000) });
    } catch { /* the driver may be gone already */ }
    await stopChild(this.driver);
    if (this.ownsAppData && !keepAppData) fs.rmSync(this.appData, { recursive: true, force: true });
  }
}

// Starts WebKitWebDriver and a session that launches `qrv --automation`. Options: display
// (from startDisplay), appData (default: a new temporary folder, removed by close()), env, args,
// binary (default: the build's qrv; a copy elsewhere runs as an installed program), recordExit (qrv
// runs under a shell that keeps its exit status for app.exitStatus()).
export async function launchApp({ display, appData, env = {}, args = [], binary = qrvBinary, recordExit = false } = {}) {
  if (!display) throw new Error('launchApp needs a display from startDisplay()');
  if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build the qrv target first`);
  const ownsAppData = !appData;
  const dataDir = appData || fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-'));
  let exitFile;
  if (recordExit) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-exit-'));
    exitFile = path.join(folder, 'status');
    const wrapper = path.join(folder, 'qrv');
    fs.writeFileSync(wrapper, '#!/bin/sh\n"$QRV_EXIT_BINARY" "$@"\necho "$?" > "$QRV_EXIT_FILE"\n', { mode: 0o755 });
    env = { ...env, QRV_EXIT_BINARY: binary, QRV_EXIT_FILE: exitFile };
    binary = wrapper;
  }
  // Two failures of the test machine, not of qrv, are met with a new start (at most three in all):
  // WebKit binds the inspector port the driver found free a moment earlier, and another socket can
  // take it first; an X server under heavy load can refuse a connection. qrv's own media server
  // never takes that port (media_server_port_test). Every new start is told with the line that
  // caused it.
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSession({ display, dataDir, ownsAppData, env, args, binary, exitFile });
    } catch (e) {
      if (!(e instanceof MachineRefusedStart) || attempt === 3) {
        if (ownsAppData) fs.rmSync(dataDir, { recursive: true, force: true });
        throw e;
      }
      process.stderr.write(`harness: start ${attempt} of qrv refused by the machine, starting again: ${e.line}\n`);
      if (exitFile) fs.rmSync(exitFile, { force: true });
    }
  }
}

class MachineRefusedStart extends Error {
  constructor(message, line) {
    super(message);
    this.line = line;
  }
}

const machineRefusals = [/Failed to start remote inspector server/, /cannot open a display/];

// The first whole line of `text` that tells of a refusal by the machine, or undefined.
const refusalIn = (text) => text.split('\n').find((line) => machineRefusals.some((refusal) => refusal.test(line)));

async function startSession({ display, dataDir, ownsAppData, env, args, binary, exitFile }) {
  const port = await freePort();
  const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], {
    env: appEnvironment(display.display, dataDir, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  }));
  const log = [];
  // The driver waits for ever for a program that never connects back: on those lines the request ends.
  const request = new AbortController();
  const collect = (d) => {
    log.push(String(d));
    if (refusalIn(log.slice(-2).join('')) !== undefined) request.abort();
  };
  driver.stdout.on('data', collect);
  driver.stderr.on('data', collect);
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => (await fetch(`${base}/status`)).ok, { timeoutMs: 60000, what: 'WebKitWebDriver' });
    const response = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      } } }),
      signal: request.signal,
    });
    const json = await response.json();
    if (!response.ok) throw new Error(`new session: ${JSON.stringify(json.value)}`);
    const app = new App({ driver, port, sessionId: json.value.sessionId, appData: dataDir, ownsAppData, log, exitFile });
    await app.command('POST', '/timeouts', { script: 60000 });
    return app;
  } catch (e) {
    // The program the driver started does not end with the driver.
    const programs = childrenOf(driver.pid);
    const drained = new Promise((resolve) => driver.once('close', resolve));
    await stopChild(driver);
    for (const pid of programs) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
    }
    // The program's last words may still be in the pipe; its web processes may hold it a while longer.
    await Promise.race([drained, sleep(2000)]);
    const message = `${e.message}\n${log.join('')}`;
    const refusal = refusalIn(log.join(''));
    throw refusal === undefined ? new Error(message) : new MachineRefusedStart(message, refusal.trim());
  }
}

// A short H.264 clip made with the build's ffmpeg. Returns its path.
export function makeClip(file, { seconds = 3, size = '320x240', rate = 25 } = {}) {
  execFileSync(path.join(binDir, 'ffmpeg'), ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `testsrc2=size=${size}:rate=${rate}`, '-t', String(seconds), '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart', file]);
  return file;
}

// A copy of qrv in a folder of its own (it runs as an installed program) whose ffprobe stops at a
// gate before each probe (asking for the containers it reads goes through): reached() is true once a
// probe waits there, release() lets the waiting probes go on to the real ffprobe, remove() deletes
// the folder. launchApp({ display, binary, env }) starts it.
export function installWithProbeGate() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-gated-'));
  const gate = path.join(folder, 'gate');
  fs.mkdirSync(gate);
  execFileSync('mkfifo', [path.join(gate, 'release')]);
  fs.copyFileSync(path.join(binDir, 'qrv'), path.join(folder, 'qrv'));
  fs.chmodSync(path.join(folder, 'qrv'), 0o755);
  fs.symlinkSync(fs.realpathSync(path.join(binDir, 'ffmpeg')), path.join(folder, 'ffmpeg'));
  fs.writeFileSync(path.join(folder, 'ffprobe'), `#!/bin/sh
case " $* " in *" -demuxers "*) ;; *)
  : > "$QRV_PROBE_GATE/reached"
  read -r go < "$QRV_PROBE_GATE/release" ;;
esac
exec '${fs.realpathSync(path.join(binDir, 'ffprobe'))}' "$@"
`, { mode: 0o755 });
  return {
    binary: path.join(folder, 'qrv'),
    env: { QRV_PROBE_GATE: gate },
    reached: () => fs.existsSync(path.join(gate, 'reached')),
    // Opening the FIFO waits for a reader: a probe at the gate. Closing it lets every reader go.
    release: () => fs.writeFileSync(path.join(gate, 'release'), 'go\n'),
    remove: () => fs.rmSync(folder, { recursive: true, force: true }),
  };
}

// The stand-in x2 model installed in `appData` as the verified catalogue entry "stand-in", as a finished
// download leaves it. The model is generated into `scratch` on first use.
export function installStandInModel(appData, scratch) {
  const models = path.join(scratch, 'stand-in-models');
  const file = path.join(models, 'upscale_nearest_x2.onnx');
  if (!fs.existsSync(file)) {
    execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tools', 'make_test_models.py'), '--out', models,
      'upscale_nearest_x2']);
  }
  const bytes = fs.readFileSync(file);
  const digest = crypto.createHash('sha256').update(bytes).digest('hex');
  const folder = path.join(appData, 'models', 'stand-in');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, `2x-${digest.slice(0, 12)}.onnx`), bytes);
  fs.writeFileSync(path.join(appData, 'models.json'), JSON.stringify({ version: 1, models: [{
    id: 'stand-in', name: 'stand-in', arch: 'esrgan', tile: [64, 64], scales: [2],
    files: { 2: { url: 'https://storage.invalid/m.onnx', sha256: digest, bytes: bytes.length } } }] }));
}

// The program signed in with `clip` imported on the workspace and a tab that upscales x2 with the stand-in
// model, `prefs` added to its settings (export_dir, ...); the app, ended when the test `t` ends. `language`
// and the model are set in a fresh data folder made in `scratch`.
export async function workspaceWithStandIn(t, { display, scratch, clip, prefs = {}, language } = {}) {
  const appData = fs.mkdtempSync(path.join(scratch, 'data-'));
  installStandInModel(appData, scratch);
  if (language) fs.writeFileSync(path.join(appData, 'prefs.json'), JSON.stringify({ language }));
  const app = await launchApp({ display, appData });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute('return !!(window.qrv && qrv.runner && qrv.store.ui.screen === "activation");'),
    { what: 'the page to start' });
  await app.execute(`qrv.setSession({ email: 'e2e@example.com' });`);
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths([arguments[0]]).then(() => { qrv.closeDialog(); done(); });`, [clip]);
  await app.execute(`
    const q = window.qrv;
    const s = q.store;
    if (!s.tab) s.tab = { id: 'tab-e2e', name: 'E2E', filters: q.project.defaultFilters(), codec: q.project.defaultCodec(s.prefs) };
    s.tab.filters.enhancement.on = true;
    s.tab.filters.enhancement.model = 'stand-in';
    s.tab.filters.enhancement.resolution = '2x';
    s.prefs = Object.assign(s.prefs || {}, arguments[0]);
    q.render();`, [prefs]);
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'),
    { what: 'the main window size' });
  return app;
}

// The screen of a display started with `fbdir`: { width, height, crop(x, y, w, h) } where crop gives
// the RGB bytes of that rectangle, row by row. Xvfb writes an XWD file: a big-endian header, a colour
// table, then 32-bit pixels in the server's byte order.
export function readScreen(fbdir) {
  const file = fs.readFileSync(path.join(fbdir, 'Xvfb_screen0'));
  const field = (i) => file.readUInt32BE(i * 4);
  const [headerSize, bitsPerPixel, bytesPerLine, ncolors] = [field(0), field(11), field(12), field(19)];
  const [width, height, lsbFirst] = [field(4), field(5), field(7) === 0];
  if (bitsPerPixel !== 32) throw new Error(`unexpected ${bitsPerPixel} bits per pixel`);
  const start = headerSize + ncolors * 12;
  const crop = (x, y, w, h) => {
    const out = Buffer.alloc(w * h * 3);
    for (let row = 0; row < h; row++) {
      for (let col = 0; col < w; col++) {
        const at = start + (y + row) * bytesPerLine + (x + col) * 4;
        const v = lsbFirst ? file.readUInt32LE(at) : file.readUInt32BE(at);
        out.writeUIntBE(v & 0xffffff, (row * w + col) * 3, 3);
      }
    }
    return out;
  };
  return { width, height, crop };
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG of RGB bytes (for test artifacts a person looks at).
export function encodePng(width, height, rgb) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc(height * (width * 3 + 1));
  for (let y = 0; y < height; y++) rgb.copy(rows, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}
