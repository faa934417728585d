// Molvik's local web player: serves share links that open only on this
// computer. Started by Molvik with HOST, MOLVIK_PORT, TRELVACK_TOKEN and
// TRELVACK_DIR; prints "ready" once it listens and nothing else afterwards.
// Written for Node.js 18.

import { createServer } from 'node:http';
import { randomBytes, timingSafeEqual } from 'node:crypto';
import { constants, createReadStream, createWriteStream, fstatSync, mkdirSync, readFileSync, renameSync,
  writeFileSync, unlinkSync, readdirSync, openSync, fsyncSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { pipeline } from 'node:stream/promises';

const host = process.env.HOST || '127.0.0.1';
const port = Number.parseInt(process.env.MOLVIK_PORT || '', 10);
const token = process.env.TRELVACK_TOKEN || '';
const dir = process.env.TRELVACK_DIR || '';

if (!Number.isInteger(port) || port < 1 || port > 65535 || token.length === 0 || dir.length === 0) {
  process.exit(2);
}

const API = '/api/trelvack';
const MAX_FILE = 2147483648;
const MAX_JSON = 64 * 1024;
const MAX_BATCH = 100;
const ID = /^[a-f0-9]{32}$/;
const TYPES = new Map([
  ['image/png', 'png'],
  ['image/jpeg', 'jpeg'],
  ['video/mp4', 'mp4'],
  ['video/quicktime', 'mov'],
]);
const expected = Buffer.from(`Bearer ${token}`, 'utf8');
// Only requests addressed to this player: a page elsewhere that rebinds its
// own name to 127.0.0.1 still sends its own name as the Host.
const ownHosts = new Set([`127.0.0.1:${port}`, `localhost:${port}`]);
// Connections held at once; beyond it the longest idle one goes, so a flood
// of silent connections cannot shut Molvik's own requests out.
const MAX_CONNECTIONS = 64;
const HEADERS_TIME = 10 * 1000;
// Longest silence inside a request body, as the uploading side allows.
const IDLE_TIME = 300 * 1000;
// A whole request: 2 GB arrives well within it, even from a slow disk.
const REQUEST_TIME = 30 * 60 * 1000;

mkdirSync(dir, { recursive: true, mode: 0o700 });

// Stored links: <id>.json beside the media file <id>.<extension>.
function recordPath(id) { return join(dir, `${id}.json`); }
function mediaPath(id, extension) { return join(dir, `${id}.${extension}`); }

// A regular file of our own, never through a link planted in its place.
function openPlain(path) {
  const fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  try {
    const stat = fstatSync(fd);
    if (!stat.isFile()) throw new Error('not a file');
    return { fd, size: stat.size };
  } catch (error) {
    closeSync(fd);
    throw error;
  }
}

function readRecord(id) {
  if (!ID.test(id)) return null;
  try {
    const { fd, size } = openPlain(recordPath(id));
    let text;
    try {
      if (size > MAX_JSON) return null;
      text = readFileSync(fd, 'utf8');
    } finally {
      closeSync(fd);
    }
    const record = JSON.parse(text);
    if (record && record.id === id && TYPES.has(record.type)) return record;
  } catch {
    // missing, damaged or not a plain file: no such link
  }
  return null;
}

// Whole or not at all: a temporary file, flushed, then renamed over.
function writeRecord(record) {
  const target = recordPath(record.id);
  const temporary = `${target}.${randomBytes(8).toString('hex')}.tmp`;
  writeFileSync(temporary, JSON.stringify(record), { mode: 0o600, flag: 'wx' });
  const fd = openSync(temporary, 'r');
  try { fsyncSync(fd); } finally { closeSync(fd); }
  renameSync(temporary, target);
}

function removeLink(record) {
  for (const path of [recordPath(record.id), mediaPath(record.id, TYPES.get(record.type))]) {
    try { unlinkSync(path); } catch { /* already gone */ }
  }
}

// Leftovers of uploads cut off by a stop.
for (const name of readdirSync(dir)) {
  if (name.endsWith('.tmp') || name.endsWith('.partial')) {
    try { unlinkSync(join(dir, name)); } catch { /* in use or gone */ }
  }
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff', ...headers });
  res.end(body);
}

// Answers and hangs up, whatever of the request is still to come: a refused
// client keeps no connection by trickling a body.
function refuse(req, res, status, body, headers = {}) {
  res.shouldKeepAlive = false;
  res.on('finish', () => req.socket.destroy());
  send(res, status, body, headers);
}

function sendJson(res, status, value) {
  send(res, status, JSON.stringify(value), { 'Content-Type': 'application/json' });
}

function problem(res, status, error) {
  sendJson(res, status, { error });
}

function authorised(req) {
  const given = Buffer.from(req.headers.authorization || '', 'utf8');
  return given.length === expected.length && timingSafeEqual(given, expected);
}

function stats(record) {
  const out = { id: record.id, views: record.views };
  if (record.lastViewedAt) out.lastViewedAt = record.lastViewedAt;
  return out;
}

async function readJson(req) {
  let size = 0;
  const chunks = [];
  // A small body arrives at once or not at all.
  const late = setTimeout(() => req.destroy(new Error('too slow')), HEADERS_TIME);
  try {
    for await (const chunk of req) {
      size += chunk.length;
      if (size > MAX_JSON) throw new Error('too large');
      chunks.push(chunk);
    }
  } finally {
    clearTimeout(late);
  }
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

function decodeTitle(header) {
  if (typeof header !== 'string' || header.length === 0) return '';
  const text = Buffer.from(header, 'base64').toString('utf8');
  return text.replace(/[\u0000-\u001f\u007f]/g, ' ').slice(0, 2000);
}

async function upload(req, res) {
  const type = String(req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  const extension = TYPES.get(type);
  if (!extension) return problem(res, 415, 'Use a PNG, JPEG, MP4 or MOV.');
  const declared = Number(req.headers['content-length']);
  if (Number.isFinite(declared) && declared > MAX_FILE) {
    return problem(res, 413, 'This file is larger than the 2 GB share limit.');
  }
  const id = randomBytes(16).toString('hex');
  const partial = join(dir, `${id}.partial`);
  let size = 0;
  let tooLarge = false;
  try {
    const out = createWriteStream(partial, { flags: 'wx', mode: 0o600 });
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_FILE && !tooLarge) {
        tooLarge = true;
        req.unpipe(out);
        out.destroy(new Error('too large'));
      }
    });
    await pipeline(req, out);
  } catch {
    try { unlinkSync(partial); } catch { /* never made */ }
    if (tooLarge) return problem(res, 413, 'This file is larger than the 2 GB share limit.');
    if (!res.headersSent && !res.destroyed) problem(res, 400, 'The upload was interrupted.');
    return undefined;
  }
  renameSync(partial, mediaPath(id, extension));
  writeRecord({
    id,
    title: decodeTitle(req.headers['x-trelvack-title']),
    type,
    size,
    created: new Date().toISOString(),
    views: 0,
    lastViewedAt: null,
  });
  return sendJson(res, 200, { id, path: `/trelvack/${id}` });
}

async function api(req, res, rest) {
  if (!authorised(req)) {
    return refuse(req, res, 401, JSON.stringify({ error: 'Sign in again with Quenvarlin to use sharing.' }),
      { 'Content-Type': 'application/json' });
  }
  if (rest === '' && req.method === 'POST') return upload(req, res);
  if (rest === '/stats' && req.method === 'POST') {
    let body;
    try {
      body = await readJson(req);
    } catch {
      return problem(res, 400, 'Check the player and number of links.');
    }
    const ids = body && body.ids;
    if (!Array.isArray(ids) || ids.length > MAX_BATCH || !ids.every((id) => typeof id === 'string')) {
      return problem(res, 400, 'Check the player and number of links.');
    }
    const items = [];
    for (const id of new Set(ids)) {
      const record = readRecord(id);
      if (record) items.push(stats(record));
    }
    return sendJson(res, 200, { items });
  }
  req.resume();
  const match = /^\/([^/]+)(\/stats)?$/.exec(rest);
  if (!match) return problem(res, 404, 'Link unavailable.');
  const record = readRecord(match[1]);
  if (match[2] && req.method === 'GET') {
    if (!record) return problem(res, 404, 'Link unavailable.');
    const { id, ...counts } = stats(record);
    return sendJson(res, 200, counts);
  }
  if (!match[2] && req.method === 'DELETE') {
    if (!record) return problem(res, 404, 'Link unavailable.');
    removeLink(record);
    return sendJson(res, 200, {});
  }
  return problem(res, 405, 'This request is not supported.');
}

function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

function page(record) {
  const title = escapeHtml(record.title || 'Molvik capture');
  const media = `/molvik/${record.id}/media`;
  const body = record.type.startsWith('video/')
    ? `<video src="${media}" controls autoplay playsinline></video>`
    : `<img src="${media}" alt="${title}">`;
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title}</title>
<style>
html, body { margin: 0; height: 100%; background: #111; color: #eee; font: 15px system-ui, sans-serif; }
main { display: flex; flex-direction: column; align-items: center; justify-content: center; min-height: 100%; gap: 12px; }
video, img { max-width: 96vw; max-height: 86vh; border-radius: 10px; background: #000; }
p { margin: 0; opacity: 0.63; }
</style></head>
<body><main>${body}<p>${title} · Preview on this computer</p></main></body></html>
`;
}

const pageHeaders = {
  'Content-Type': 'text/html; charset=utf-8',
  'Content-Security-Policy': "default-src 'none'; media-src 'self'; img-src 'self'; style-src 'unsafe-inline'",
  'Referrer-Policy': 'no-referrer',
};

function view(req, res, id) {
  const record = readRecord(id);
  if (!record) return send(res, 404, 'Link unavailable.', { 'Content-Type': 'text/plain; charset=utf-8' });
  if (req.method === 'GET') {
    record.views = (Number.isSafeInteger(record.views) ? record.views : 0) + 1;
    record.lastViewedAt = new Date().toISOString();
    writeRecord(record);
  }
  return send(res, 200, req.method === 'HEAD' ? undefined : page(record), pageHeaders);
}

function media(req, res, id) {
  const record = readRecord(id);
  let fd;
  let size;
  try {
    if (!record) throw new Error('no link');
    ({ fd, size } = openPlain(mediaPath(id, TYPES.get(record.type))));
  } catch {
    return send(res, 404, 'Link unavailable.', { 'Content-Type': 'text/plain; charset=utf-8' });
  }
  const headers = { 'Content-Type': record.type, 'Accept-Ranges': 'bytes' };
  let start = 0;
  let end = size - 1;
  let status = 200;
  const range = /^bytes=(\d*)-(\d*)$/.exec(String(req.headers.range || ''));
  if (range && (range[1] !== '' || range[2] !== '')) {
    if (range[1] === '') {
      start = Math.max(size - Number(range[2]), 0);
    } else {
      start = Number(range[1]);
      if (range[2] !== '') end = Math.min(Number(range[2]), size - 1);
    }
    if (start > end || start >= size) {
      closeSync(fd);
      return send(res, 416, undefined, { 'Content-Range': `bytes */${size}`, 'Content-Length': '0' });
    }
    status = 206;
    headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  }
  headers['Content-Length'] = String(size === 0 ? 0 : end - start + 1);
  res.writeHead(status, { 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff', ...headers });
  if (req.method === 'HEAD' || size === 0) {
    closeSync(fd);
    return res.end();
  }
  return pipeline(createReadStream(null, { fd, start, end }), res).catch(() => {});
}

async function route(req, res) {
  if (!ownHosts.has(String(req.headers.host || '').toLowerCase())) {
    return refuse(req, res, 421, 'Misdirected request.', { 'Content-Type': 'text/plain; charset=utf-8' });
  }
  const path = (req.url || '/').split('?')[0];
  if (path === API || path.startsWith(`${API}/`)) return api(req, res, path.slice(API.length));
  req.resume();
  const link = /^\/molvik\/([a-f0-9]{32})(\/media)?$/.exec(path);
  if (link && (req.method === 'GET' || req.method === 'HEAD')) {
    return link[2] ? media(req, res, link[1]) : view(req, res, link[1]);
  }
  return send(res, 404, 'Not found.', { 'Content-Type': 'text/plain; charset=utf-8' });
}

// Time limits are checked every second rather than every thirty.
const server = createServer({ connectionsCheckingInterval: 1000 }, (req, res) => {
  route(req, res).catch(() => {
    if (!res.headersSent) problem(res, 500, 'The local player couldn’t answer.');
    else res.destroy();
  });
});
server.headersTimeout = HEADERS_TIME;
server.requestTimeout = REQUEST_TIME;
server.timeout = IDLE_TIME;
server.keepAliveTimeout = 5 * 1000;

// Every connection, and those waiting for a request (not yet sent, or
// between requests) in the order they began to wait.
const connections = new Set();
const waiting = new Set();
server.on('connection', (socket) => {
  connections.add(socket);
  waiting.add(socket);
  socket.on('close', () => {
    connections.delete(socket);
    waiting.delete(socket);
  });
  if (connections.size <= MAX_CONNECTIONS) return;
  for (const other of waiting) {
    if (other !== socket) {
      other.destroy();
      return;
    }
  }
  socket.destroy(); // every other one is busy with a request
});
server.on('request', (req, res) => {
  const { socket } = req;
  waiting.delete(socket);
  res.on('close', () => {
    if (!socket.destroyed) waiting.add(socket);
  });
});
server.on('error', () => process.exit(1));
server.listen({ host, port, exclusive: true }, () => {
  process.stdout.write('ready\n');
});

function stop() {
  server.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// Molvik holds our standard input open while it wants us.
process.stdin.on('end', stop);
process.stdin.on('error', stop);
process.stdin.resume();
