// E-mail address checks of the sign-in screen (global qrvEmailTypo): whether an address is well formed,
// and a likely correction of a mistyped domain of a widely used mail service.
(function () {
  // Widely used public mail domains. Exact members are never corrected, which is why real domains that
  // look like another one (mail.com beside gmail.com, 126.com beside 163.com) are listed too. On equal
  // distance the earlier entry wins.
  const DOMAINS = [
    'gmail.com',
    'googlemail.com',
    'yahoo.com',
    'yahoo.co.uk',
    'yahoo.co.jp',
    'hotmail.com',
    'hotmail.co.uk',
    'outlook.com',
    'live.com',
    'msn.com',
    'icloud.com',
    'me.com',
    'aol.com',
    'protonmail.com',
    'proton.me',
    'qq.com',
    '163.com',
    '126.com',
    'naver.com',
    'hanmail.net',
    'daum.net',
    'yandex.ru',
    'mail.ru',
    'gmx.de',
    'web.de',
    'mail.com',
  ];
  const COM_TYPOS = ['con', 'cmo', 'cpm', 'vom', 'xom', 'comm', 'coom', 'ocm'];
  const ADDRESS = /^([^\s@]+)@([^\s@]+\.[^\s@]+)$/;

  function parts(email) {
    const m = ADDRESS.exec(String(email === null || email === undefined ? '' : email).trim());
    return m ? { local: m[1], domain: m[2] } : null;
  }

  function valid(email) {
    return parts(email) !== null;
  }

  // Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
  // neighbouring characters, no part edited twice.
  function distance(a, b) {
    const n = a.length;
    const m = b.length;
    const d = [];
    for (let i = 0; i <= n; i++) {
      d.push(new Array(m + 1).fill(0));
      d[i][0] = i;
    }
    for (let j = 0; j <= m; j++) d[0][j] = j;
    for (let i = 1; i <= n; i++) {
      for (let j = 1; j <= m; j++) {
        const cost = a[i - 1] === b[j - 1] ? 0 : 1;
        let v = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
        if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) v = Math.min(v, d[i - 2][j - 2] + 1);
        d[i][j] = v;
      }
    }
    return d[n][m];
  }

  function suggest(email) {
    const p = parts(email);
    if (!p) return null;
    const domain = p.domain.toLowerCase();
    if (DOMAINS.includes(domain)) return null;
    let best = null;
    let bestDistance = Infinity;
    for (const candidate of DOMAINS) {
      const dist = distance(domain, candidate);
      if (dist < bestDistance) {
        best = candidate;
        bestDistance = dist;
      }
    }
    if (best !== null && bestDistance <= (best.length >= 10 ? 2 : 1)) return p.local + '@' + best;
    const dot = domain.lastIndexOf('.');
    if (COM_TYPOS.includes(domain.slice(dot + 1))) return p.local + '@' + domain.slice(0, dot) + '.com';
    return null;
  }

  globalThis.qrvEmailTypo = Object.freeze({
    DOMAINS: Object.freeze(DOMAINS.slice()),
    COM_TYPOS: Object.freeze(COM_TYPOS.slice()),
    valid,
    distance,
    suggest,
  });
})();
