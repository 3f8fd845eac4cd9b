'use strict';
// Every text from the server or a file is put in with textContent, never as HTML.

const changeHeaders = { 'Content-Type': 'application/json', 'X-Kelv-Request': '1' };
let strings = {};
let session = {};
let readers = [];
let reader = '';
let status = null;
let running = null; // the operation running on the chosen reader: { op }
let pendingUpload = null; // the ROM file waiting for Write / Write anyway
let confirmAction = null;

function $(id) { return document.getElementById(id); }

function t(text, args) {
  let out = strings[text] || text;
  for (const key in args || {}) out = out.split('{' + key + '}').join(String(args[key]));
  return out;
}

function make(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = text;
  if (cls) e.className = cls;
  return e;
}

function clear(e) { while (e.firstChild) e.removeChild(e.firstChild); }

async function get(path) {
  const r = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
  $('offline').hidden = true;
  let body = {};
  try { body = await r.json(); } catch (e) { body = {}; }
  return { status: r.status, body: body };
}

async function send(path, body) {
  const r = await fetch(path, { method: 'POST', headers: changeHeaders, body: JSON.stringify(body),
                                credentials: 'same-origin' });
  let answer = {};
  try { answer = await r.json(); } catch (e) { answer = {}; }
  return { status: r.status, body: answer };
}

const errorTexts = {
  busy: 'The reader is busy with another operation.',
  too_large: 'The file is too large.',
  no_reader: 'The reader is no longer there.',
  unknown_backup: 'The backup is no longer there.',
  unknown_upload: 'Choose the file again.',
  idle: 'Nothing is running.',
  closing: 'The server is shutting down.',
};

function refusalText(answer) {
  return t(errorTexts[answer.body.error] || 'The request was refused.');
}

function translatePage() {
  document.documentElement.lang = session.lang;
  document.querySelectorAll('[data-t]').forEach(function (e) { e.textContent = t(e.dataset.t); });
  $('where').textContent = t('Listening on {where}', { where: session.where });
  $('network').textContent = t('Reachable from the network: anyone with the link can use the reader.');
  $('network').hidden = !session.network;
  $('folder').textContent = t('Library folder: {folder}', { folder: session.library });
}

async function setLanguage(lang) {
  const r = await get('/api/strings?lang=' + encodeURIComponent(lang));
  if (r.status !== 200) return;
  strings = r.body;
  session.lang = lang;
  $('lang').value = lang;
  translatePage();
  showReaders();
  showStatus();
  refreshLibrary();
}

// Readers

async function refreshReaders() {
  const r = await get('/api/readers');
  if (r.status !== 200) return;
  readers = r.body.readers;
  if (!readers.some(function (x) { return x.id === reader; }))
    reader = readers.length ? readers[0].id : '';
  const mine = readers.find(function (x) { return x.id === reader; });
  running = mine && mine.op ? { op: mine.op } : null;
  showReaders(r.body.diagnosis);
  showRunning(mine && mine.progress);
}

let lastDiagnosis = null;
function showReaders(diagnosis) {
  if (diagnosis !== undefined) lastDiagnosis = diagnosis;
  const list = $('readers');
  // Made anew only when the readers change, so that a choice being made stays open.
  const names = readers.map(function (x) { return x.id + '\n' + x.label; }).join('\n');
  if (list.dataset.names !== names) {
    clear(list);
    readers.forEach(function (x) {
      const o = make('option', x.label);
      o.value = x.id;
      list.appendChild(o);
    });
    list.dataset.names = names;
  }
  list.value = reader;
  $('reader-choice').hidden = readers.length < 2;
  const none = readers.length === 0;
  $('diagnosis').hidden = !none || !lastDiagnosis;
  if (none && lastDiagnosis) {
    $('cause').textContent = lastDiagnosis.text;
    $('fix').textContent = lastDiagnosis.fix;
  }
  const chosen = readers.find(function (x) { return x.id === reader; });
  $('reader-state').textContent = none ? t('No reader found.')
                                       : t('Reader: {label}', { label: chosen.label });
  enableActions();
}

// The cartridge

async function refreshStatus() {
  if (!reader || running) return;
  const asked = reader;
  const r = await get('/api/status?reader=' + encodeURIComponent(asked));
  if (asked !== reader) return;
  if (r.status === 200) status = r.body;
  else if (r.status === 404) { status = null; refreshReaders(); }
  showStatus();
}

function yesNo(v) { return t(v ? 'yes' : 'no'); }

function showStatus() {
  const dl = $('status');
  clear(dl);
  let state = '';
  if (!reader) state = '';
  else if (!status) state = t('Asking the reader…');
  else if (!status.answered) state = status.message || t('The reader did not answer.');
  else if (!status.logo_ok) state = t('No cartridge, or its contacts are dirty.');
  $('cartridge-state').textContent = state;
  if (status && status.answered) {
    const rows = [];
    if (status.logo_ok) {
      rows.push(['Title', status.title || t('(no title)')], ['Type', status.cartridge_type],
                ['ROM size', status.rom_size], ['RAM size', status.ram_size],
                ['Game Boy Color', yesNo(status.cgb)], ['Super Game Boy', yesNo(status.sgb)],
                ['Checksum', '0x' + ('0000' + status.checksum.toString(16)).slice(-4)]);
    }
    rows.push(['Logo', t(status.logo_ok ? 'right' : 'wrong')],
              ['Flash chip', status.flash_chip || status.manufacturer],
              ['Boot block', t(status.boot_block_locked ? 'locked' : 'unlocked')],
              ['Firmware', status.firmware_version]);
    if (status.save_check) rows.push(['Save check', status.save_check]);
    rows.forEach(function (row) {
      dl.appendChild(make('dt', t(row[0])));
      dl.appendChild(make('dd', row[1]));
    });
  }
  enableActions();
}

function cartridgeName() {
  return status && status.logo_ok && status.title ? status.title : t('the cartridge without a title');
}

// Actions

function enableActions() {
  const can = !!reader && !running;
  const seated = can && status && status.answered && status.logo_ok;
  $('dump').disabled = !seated;
  $('backup').disabled = !seated;
  $('restore-file').disabled = !seated;
  $('flash').disabled = !(can && status && status.answered);
  $('erase-rom').disabled = !(can && status && status.answered);
  $('erase-ram').disabled = !seated;
  $('write').disabled = !can;
  $('write-anyway').disabled = !can;
  document.querySelectorAll('.restore').forEach(function (b) { b.disabled = !seated; });
}

function showRefusal(text) {
  $('result').hidden = false;
  $('outcome').textContent = text;
  clear($('outcome-lines'));
}

let finishedSeen = 0; // the operations on this reader whose end has come

async function start(path, body) {
  $('checks').hidden = true;
  $('result').hidden = true;
  const before = finishedSeen;
  const r = await send(path, Object.assign({ reader: reader }, body));
  if (r.status === 202) {
    // A short operation's end may come through the events before this answer.
    if (finishedSeen === before) {
      running = { op: r.body.op };
      showRunning(null);
    }
  } else {
    showRefusal(refusalText(r));
  }
}

function ask(text, yes, action) {
  $('confirm-text').textContent = text;
  $('confirm-yes').textContent = yes;
  confirmAction = action;
  $('confirm').showModal();
}

// As the server's limits: a file over them is not sent at all.
const uploadLimits = { rom: 8 << 20, save: 128 << 10 };

async function upload(kind, file) {
  if (file.size > uploadLimits[kind]) { showRefusal(t('The file is too large.')); return null; }
  const r = await fetch('/api/upload?kind=' + kind + '&name=' + encodeURIComponent(file.name), {
    method: 'POST', credentials: 'same-origin',
    headers: { 'Content-Type': 'application/octet-stream', 'X-Kelv-Request': '1' }, body: file });
  let body = {};
  try { body = await r.json(); } catch (e) { body = {}; }
  if (r.status !== 200) { showRefusal(refusalText({ body: body })); return null; }
  return body.upload;
}

async function romChosen(file) {
  const id = await upload('rom', file);
  if (!id) return;
  const r = await send('/api/check-rom', { reader: reader, upload: id });
  if (r.status !== 200) { showRefusal(refusalText(r)); return; }
  pendingUpload = id;
  const c = r.body;
  const list = $('checks-list');
  clear(list);
  let head;
  if (!c.read) head = c.message;
  else if (c.refusals.length) head = t('“{file}” cannot be written to this cartridge:', { file: file.name });
  else if (c.warnings.length) head = t('Before “{file}” is written to “{title}”:', { file: file.name, title: cartridgeName() });
  else head = t('Nothing speaks against writing “{file}” to “{title}”.', { file: file.name, title: cartridgeName() });
  c.refusals.forEach(function (x) { list.appendChild(make('li', x, 'refusal')); });
  c.warnings.forEach(function (x) { list.appendChild(make('li', x)); });
  $('checks-head').textContent = head;
  const writable = c.read && !c.refusals.length;
  $('write').hidden = !writable || c.warnings.length > 0;
  $('write-anyway').hidden = !writable || c.warnings.length === 0;
  $('checks').hidden = false;
  $('result').hidden = true;
}

// Progress

function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  return Math.floor(s / 60) + ':' + ('0' + (s % 60)).slice(-2);
}

function rate(bytes) {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(2) + ' MB/s';
  return (bytes / 1024).toFixed(1) + ' KB/s';
}

const passTexts = { read: 'Reading', verify: 'Verifying', backup: 'Backing up', write: 'Writing',
                    erase: 'Erasing' };

function showRunning(p) {
  $('progress').hidden = !running;
  enableActions();
  if (!running) return;
  $('cancel').disabled = false;
  if (!p) {
    $('pass').textContent = t('Starting…');
    $('percent').textContent = '';
    $('bar').removeAttribute('value');
    $('speed').textContent = '';
    $('eta').textContent = '';
    return;
  }
  $('pass').textContent = t(passTexts[p.pass] || p.pass);
  if (p.total > 0) {
    $('bar').value = p.percent;
    $('percent').textContent = t('{percent} %', { percent: p.percent });
  } else {
    $('bar').removeAttribute('value');
    $('percent').textContent = '';
  }
  $('speed').textContent = p.speed > 0 ? rate(p.speed) : '';
  $('eta').textContent = p.eta >= 0 ? t('{time} left', { time: duration(p.eta) }) : '';
}

const outcomeTexts = { done: 'Done.', failed: 'Failed.', canceled: 'Canceled.', refused: 'Refused.' };

function showOutcome(e) {
  $('result').hidden = false;
  $('outcome').textContent = e.message || t(outcomeTexts[e.outcome]);
  $('result').dataset.outcome = e.outcome;
  const lines = $('outcome-lines');
  clear(lines);
  (e.lines || []).forEach(function (x) { lines.appendChild(make('li', x)); });
  if (e.file) lines.appendChild(make('li', t('File: {file}', { file: e.file })));
  if (e.kept) lines.appendChild(make('li', t('Kept: {file}', { file: e.kept })));
}

function listen() {
  const events = new EventSource('/api/events');
  events.onmessage = function (m) {
    const e = JSON.parse(m.data);
    if (e.reader !== reader) return;
    if (e.type === 'started') { running = { op: e.op }; showRunning(null); }
    else if (e.type === 'progress') { running = running || { op: e.op }; showRunning(e); }
    else if (e.type === 'finished') {
      ++finishedSeen;
      running = null;
      showRunning(null);
      showOutcome(e);
      status = null;
      refreshStatus();
      refreshLibrary();
    }
  };
  events.onerror = function () { $('offline').hidden = false; };
  events.onopen = function () { $('offline').hidden = true; refreshReaders(); };
}

// The library

function cell(row, text) { row.appendChild(make('td', text)); }

function download(name) {
  const a = make('a', name);
  a.href = '/api/file?name=' + encodeURIComponent(name);
  a.download = name;
  return a;
}

function heads(table, names) {
  const tr = make('tr');
  names.forEach(function (n) { tr.appendChild(make('th', t(n))); });
  table.appendChild(tr);
}

async function refreshLibrary() {
  const r = await get('/api/library');
  if (r.status !== 200) return;
  const lib = r.body;
  const dumps = $('dumps');
  clear(dumps);
  if (lib.dumps.length) heads(dumps, ['Name', 'Identified as', 'Verified', 'CRC32', 'Log']);
  lib.dumps.forEach(function (d) {
    const tr = make('tr');
    const name = make('td');
    name.appendChild(download(d.file));
    tr.appendChild(name);
    cell(tr, d.dat_name || d.title);
    cell(tr, yesNo(d.verified));
    cell(tr, d.crc32);
    const log = make('td');
    if (d.log) log.appendChild(download(d.log));
    tr.appendChild(log);
    dumps.appendChild(tr);
  });
  if (!lib.dumps.length) dumps.appendChild(make('caption', t('Nothing here yet.'), 'muted'));

  const saves = $('saves');
  clear(saves);
  if (lib.saves.length) heads(saves, ['Name', 'Game', 'Check']);
  lib.saves.forEach(function (s) {
    const tr = make('tr');
    const name = make('td');
    name.appendChild(download(s.file));
    tr.appendChild(name);
    cell(tr, s.game);
    const check = make('td', s.check);
    check.title = s.check_text;
    tr.appendChild(check);
    saves.appendChild(tr);
  });
  if (!lib.saves.length) saves.appendChild(make('caption', t('Nothing here yet.'), 'muted'));

  const backups = $('backups');
  clear(backups);
  lib.backups.forEach(function (g) {
    backups.appendChild(make('h4', g.title));
    const ul = make('ul');
    g.backups.forEach(function (b) {
      const li = make('li', t('{when}, {check}', { when: b.when, check: b.check }) + ' ');
      const button = make('button', t('Restore'), 'restore');
      button.addEventListener('click', function () {
        ask(t('Write the backup of {when} to “{title}”? Its save now is backed up first.',
              { when: b.when, title: cartridgeName() }), t('Restore'),
            function () { start('/api/restore', { backup: b.id }); });
      });
      li.appendChild(button);
      ul.appendChild(li);
    });
    backups.appendChild(ul);
  });
  if (!lib.backups.length) backups.appendChild(make('p', t('Nothing here yet.'), 'muted'));

  const albums = $('albums');
  clear(albums);
  lib.albums.forEach(function (a) {
    albums.appendChild(make('h4', a.save));
    const box = make('div', null, 'photos');
    a.photos.forEach(function (p) {
      const fig = make('figure', null, p.deleted ? 'deleted' : '');
      const url = '/api/photo?save=' + encodeURIComponent(a.save) + '&number=' + p.number;
      const img = make('img');
      img.src = url;
      img.alt = t('Photo {number}', { number: p.number });
      const link = make('a');
      link.href = url;
      link.download = a.save.replace(/\.[^.]*$/, '') + '-' + p.number + '.png';
      link.appendChild(img);
      fig.appendChild(link);
      fig.appendChild(make('figcaption', p.deleted ? t('Photo {number} (deleted)', { number: p.number })
                                                   : t('Photo {number}', { number: p.number })));
      box.appendChild(fig);
    });
    albums.appendChild(box);
  });
  if (!lib.albums.length) albums.appendChild(make('p', t('Nothing here yet.'), 'muted'));
  enableActions();
}

// Wiring

function wire() {
  $('lang').addEventListener('change', function () {
    localStorage.setItem('kelv-lang', $('lang').value);
    setLanguage($('lang').value);
  });
  $('readers').addEventListener('change', function () {
    reader = $('readers').value;
    status = null;
    running = null;
    showReaders();
    showStatus();
    refreshReaders().then(refreshStatus);
  });
  $('dump').addEventListener('click', function () { start('/api/dump', {}); });
  $('backup').addEventListener('click', function () { start('/api/backup', {}); });
  $('restore-file').addEventListener('click', function () { $('save-file').value = ''; $('save-file').click(); });
  $('save-file').addEventListener('change', async function () {
    const file = $('save-file').files[0];
    if (!file) return;
    const id = await upload('save', file);
    if (!id) return;
    ask(t('Write the save “{file}” to “{title}”? Its save now is backed up first.',
          { file: file.name, title: cartridgeName() }), t('Restore'),
        function () { start('/api/restore', { upload: id }); });
  });
  $('flash').addEventListener('click', function () { $('rom-file').value = ''; $('rom-file').click(); });
  $('rom-file').addEventListener('change', function () {
    if ($('rom-file').files[0]) romChosen($('rom-file').files[0]);
  });
  $('write').addEventListener('click', function () { start('/api/flash', { upload: pendingUpload, anyway: false }); });
  $('write-anyway').addEventListener('click', function () { start('/api/flash', { upload: pendingUpload, anyway: true }); });
  $('checks-close').addEventListener('click', function () { $('checks').hidden = true; });
  $('erase-rom').addEventListener('click', function () {
    ask(t('Erase the ROM of “{title}”? Everything on its flash is lost.', { title: cartridgeName() }),
        t('Erase'), function () { start('/api/erase', { what: 'rom' }); });
  });
  $('erase-ram').addEventListener('click', function () {
    ask(t('Erase the save of “{title}”? It is backed up first.', { title: cartridgeName() }),
        t('Erase'), function () { start('/api/erase', { what: 'ram' }); });
  });
  $('cancel').addEventListener('click', async function () {
    $('cancel').disabled = true;
    await send('/api/cancel', { reader: reader });
  });
  $('confirm-yes').addEventListener('click', function () {
    $('confirm').close();
    const action = confirmAction;
    confirmAction = null;
    if (action) action();
  });
  $('confirm-no').addEventListener('click', function () { confirmAction = null; $('confirm').close(); });
}

async function main() {
  wire();
  const s = await get('/api/session');
  session = s.body;
  const chosen = localStorage.getItem('kelv-lang');
  await setLanguage(chosen === 'de' || chosen === 'en' ? chosen : session.lang);
  await refreshReaders();
  await refreshStatus();
  listen();
  // The cartridge is asked for while the reader is idle, never during a transfer.
  // A reader plugged in or out shows within a few seconds.
  let tick = 0;
  setInterval(function () {
    if (!readers.length || ++tick % 4 === 0) refreshReaders().then(refreshStatus);
    else refreshStatus();
  }, 1000);
}

main();
