// What the program's window really shows and real pointer input, for a display started with `fbdir`
// (see startDisplay): page rectangles read from Xvfb's framebuffer, and xdotool at page coordinates.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import os from 'node:os';

import { readScreen, encodePng, waitFor, startDisplay, launchApp, binDir } from './harness.mjs';

export function xdotool(display, args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).trim();
}

// The main window: its id, its place on the screen and where the page starts in it (under the menu bar).
export async function mainWindow(app, display) {
  const id = await waitFor(() => {
    try {
      return xdotool(display, ['search', '--onlyvisible', '--name', '^Qorvin$']).split('\n')[0] || null;
    } catch {
      return null;
    }
  }, { what: 'the main window' });
  const g = Object.fromEntries(xdotool(display, ['getwindowgeometry', '--shell', id]).split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  const pageHeight = await app.execute('return innerHeight;');
  return { id, x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT, top: g.HEIGHT - pageHeight };
}

// The page rectangle { x, y, width, height } (CSS pixels; the page is not scaled) as RGB bytes.
export function pageCrop(fbdir, win, rect) {
  const x = Math.round(win.x + rect.x);
  const y = Math.round(win.y + win.top + rect.y);
  return readScreen(fbdir).crop(x, y, Math.round(rect.width), Math.round(rect.height));
}

// The bounding rectangle of the first element that `selector` finds.
export function rectOf(app, selector) {
  return app.execute(`const n = document.querySelector(arguments[0]);
    if (!n) return null;
    const r = n.getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };`, [selector]);
}

export const meanBrightness = (rgb) => {
  let sum = 0;
  for (const b of rgb) sum += b;
  return rgb.length ? sum / rgb.length : 0;
};

// Screen coordinates (as xdotool arguments) of a point of the page.
export const screenPoint = (win, x, y) => [String(Math.round(win.x + x)), String(Math.round(win.y + win.top + y))];

// Resolves once the page has painted its last change (two animation frames later).
export const painted = (app) => app.executeAsync('requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));');

// Saves RGB bytes as a PNG beside the other artifacts.
export function savePng(dir, name, width, height, rgb) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), encodePng(width, height, rgb));
}

// A display whose screen can be read, and qrv on it signed in on the empty screen at the main window size
// (the start dialog turned off): { fbdir, display, app, win }. close() ends them and removes the folder.
export async function signedInWindow() {
  const fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-fb-'));
  const display = await startDisplay({ fbdir });
  const app = await launchApp({ display });
  await app.waitForPage();
  await waitFor(() => app.execute('return !!(window.qrv && qrv.sidebar && qrv.player && qrv.store.ui.screen === "activation");'),
    { what: 'the sign-in screen' });
  await app.execute(`
    qrv.setSession({ email: 'e2e@example.com' });
    qrv.store.prefs = Object.assign(qrv.store.prefs || {}, { show_edit_choice: false });
    qrv.setScreen('empty');`);
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });
  const win = await mainWindow(app, display);
  const close = async () => {
    await app.close();
    await display.stop();
    fs.rmSync(fbdir, { recursive: true, force: true });
  };
  return { fbdir, display, app, win, close };
}

// A clip at `rate` (a rate text such as "30000/1001") whose every frame shows its own number: bit b of the
// number is the b-th of `bits` vertical bars, 32 pixels wide and `height` high, white for 1 and black for 0.
// `encode`: the ffmpeg options after the picture's input (more inputs, codecs, the length); by default
// `frames` frames of H.264 in MP4.
export function numberedClip(file, { rate, frames, bits, height = 240, encode }) {
  const options = encode ?? ['-frames:v', String(frames), '-c:v', 'libx264', '-crf', '10', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart'];
  execFileSync(path.join(binDir, 'ffmpeg'), ['-v', 'error', '-nostdin', '-y', '-f', 'lavfi', '-i',
    `color=c=black:s=${bits * 32}x${height}:r=${rate},format=yuv420p,geq=lum='if(bitand(N,pow(2,floor(X/32))),235,16)':cb=128:cr=128`,
    ...options, file]);
  return file;
}

// The frame number that the player's picture shows in the window, for a clip made by numberedClip.
export async function frameOnScreen({ app, fbdir, win }, bits) {
  const r = await rectOf(app, '#ws-player .pl-frame');
  const row = pageCrop(fbdir, win, { x: r.x, y: r.y + r.height / 2, width: r.width, height: 1 });
  let n = 0;
  for (let bit = 0; bit < bits; bit++) {
    const x = Math.floor(((bit + 0.5) / bits) * Math.round(r.width));
    if (row[x * 3] > 128) n |= 1 << bit;
  }
  return n;
}

// Waits, bounded, until the picture shows `frame` of a clip made by numberedClip; says what it saw when it
// gives up.
export async function pictureShows(session, bits, frame, what) {
  const seen = [];
  await waitFor(async () => {
    await painted(session.app);
    const now = await frameOnScreen(session, bits);
    if (seen[seen.length - 1] !== now) seen.push(now);
    return now === frame;
  }, { timeoutMs: 60000, intervalMs: 100, what: `${what}: the picture on frame ${frame}` }).catch((e) => {
    throw new Error(`${e.message}; the picture showed ${seen.join(', ')}`);
  });
}
