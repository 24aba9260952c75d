// HTML escaping for every text that comes from outside the interface (catalogue entries, file names,
// e-mail addresses, release notes, error texts) before it goes into a template.
globalThis.qrvEsc = function qrvEsc(v) {
  if (v === null || v === undefined) return '';
  return String(v)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
};
