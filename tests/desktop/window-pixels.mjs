// What the program's window really shows and real pointer input, for a display started with `fbdir`
// (see startDisplay): page rectangles read from Xvfb's framebuffer, and xdotool at page coordinates.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { readScreen, encodePng, waitFor } from './harness.mjs';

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
