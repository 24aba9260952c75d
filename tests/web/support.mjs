// Loads the page's classic scripts into this process's global scope, as the page's script elements do.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
export const LOCALES = ['en', 'de', 'ja', 'zh', 'ko', 'es'];

export function loadClassic(rel) {
  vm.runInThisContext(fs.readFileSync(path.join(WEB, rel), 'utf8'), { filename: rel });
}

// The six string tables and the lookup, in page order; returns the messages the lookup logged.
export function loadStrings() {
  for (const code of ['en', 'de', 'ja', 'zh', 'ko', 'es']) loadClassic(`js/i18n/${code}.js`);
  loadClassic('js/lib/i18n.js');
  const logged = [];
  globalThis.qrv = { log: (msg) => logged.push(msg) };
  return logged;
}

export function webModule(rel) {
  return import(path.join(WEB, rel));
}
