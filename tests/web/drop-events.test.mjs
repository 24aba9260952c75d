// The shell's file-drop events and the page's listeners use the same names: a mismatch leaves drops dead.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { WEB } from './support.mjs';

test('the page listens to the drop events under the names the desktop shell emits them', () => {
  const shell = fs.readFileSync(path.join(WEB, '..', 'src', 'desktop', 'main_window.cpp'), 'utf8');
  const page = fs.readFileSync(path.join(WEB, 'js', 'app.js'), 'utf8');
  const emitted = [...shell.matchAll(/on_drag\("([^"]+)"/g)].map((m) => m[1]).sort();
  const drop = /const DROP = \{ enter: '([^']+)', leave: '([^']+)', drop: '([^']+)' \}/.exec(page);
  assert.ok(drop, 'the page names its drop events in one place');
  assert.deepEqual(emitted, drop.slice(1).sort());
  assert.deepEqual(emitted, ['qrv://drag-drop', 'qrv://drag-enter', 'qrv://drag-leave']);
});
