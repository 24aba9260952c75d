import test from 'node:test';
import assert from 'node:assert/strict';
import { loadClassic } from './support.mjs';

loadClassic('js/lib/email-typo.js');
const T = globalThis.qrvEmailTypo;

test('address test: one at-sign, a dot inside the domain, no white space, trimmed', () => {
  const cases = [
    ['a@b.co', true],
    ['  someone@example.org  ', true],
    ['first.last+tag@mail.example.co.uk', true],
    ['a@b', false],
    ['a@.co', false],
    ['a@b.', false],
    ['@b.co', false],
    ['a@@b.co', false],
    ['a@b@c.co', false],
    ['a b@c.co', false],
    ['a@b c.co', false],
    ['', false],
    [null, false],
  ];
  for (const [email, want] of cases) assert.equal(T.valid(email), want, String(email));
});

test('the list holds 26 distinct lower-case domains', () => {
  assert.equal(T.DOMAINS.length, 26);
  assert.equal(new Set(T.DOMAINS).size, 26);
  for (const d of T.DOMAINS) assert.equal(d, d.toLowerCase());
});

test('distance counts a neighbour swap as one edit and edits no part twice', () => {
  const cases = [
    ['gmail.com', 'gmail.com', 0],
    ['gmial.com', 'gmail.com', 1],
    ['gmai.com', 'gmail.com', 1],
    ['gmaill.com', 'gmail.com', 1],
    ['gnail.com', 'gmail.com', 1],
    ['gnaik.com', 'gmail.com', 2],
    ['ca', 'abc', 3], // 2 with unrestricted transpositions; optimal alignment does not edit the swapped pair again
    ['', 'abc', 3],
    ['abc', '', 3],
  ];
  for (const [a, b, want] of cases) assert.equal(T.distance(a, b), want, `${a} -> ${b}`);
});

test('suggestions for near misses of listed domains, by domain length', () => {
  const cases = [
    // one edit off a short domain
    ['ann@gmial.com', 'ann@gmail.com'],
    ['ann@gnail.com', 'ann@gmail.com'],
    ['Ann.Lee@GMAI.COM', 'Ann.Lee@gmail.com'],
    ['  ann@yaho.com ', 'ann@yahoo.com'],
    ['ann@nave.com', 'ann@naver.com'],
    // two edits off a short domain: no correction (and .com is spelled right)
    ['ann@gnaik.com', null],
    // two edits are accepted for domains of ten or more characters
    ['ann@hotmial.con', 'ann@hotmail.com'],
    ['ann@outlok.con', 'ann@outlook.com'],
    ['ann@googlemial.co', 'ann@googlemail.com'],
    ['ann@iclod.cm', 'ann@icloud.com'],
    // three edits off a long domain
    ['ann@hormial.cmo.uk', null],
    // the local part stays as typed
    ['Mixed.Case+x@gmial.com', 'Mixed.Case+x@gmail.com'],
  ];
  for (const [email, want] of cases) assert.equal(T.suggest(email), want, email);
});

test('listed and look-alike real domains are never corrected, whatever the case', () => {
  for (const d of T.DOMAINS) {
    assert.equal(T.suggest(`ann@${d}`), null, d);
    assert.equal(T.suggest(`ann@${d.toUpperCase()}`), null, d);
  }
  assert.equal(T.suggest('ann@mail.com'), null);
  assert.equal(T.suggest('ann@126.com'), null);
});

test('mistyped endings of .com on unknown domains become .com', () => {
  for (const ending of T.COM_TYPOS) {
    assert.equal(T.suggest(`ann@example.${ending}`), 'ann@example.com', ending);
  }
  assert.equal(T.suggest('ann@Studio.Example.CON'), 'ann@studio.example.com');
  assert.equal(T.suggest('ann@example.com'), null);
  assert.equal(T.suggest('ann@example.org'), null);
  assert.equal(T.suggest('ann@example.co'), null);
});

test('malformed addresses get no suggestion', () => {
  for (const email of ['gmial.com', 'ann@gmial', 'ann@@gmial.com', 'a b@gmial.com', '', undefined]) {
    assert.equal(T.suggest(email), null, String(email));
  }
});
