// Opens a local link in headless Chromium, driven over its DevTools pipe,
// plays the movie, seeks to its middle and plays on, takes a screenshot, then
// tries the same page and movie under another name, and prints what the
// browser met as one JSON line. It judges nothing: the test does.
// Usage: node play-link.mjs CHROMIUM PAGE_URL FOREIGN_HOST SCREENSHOT
// (FOREIGN_HOST is a name the browser resolves to 127.0.0.1.)
// Written for Node.js 18.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [chromium, pageUrl, foreignHost, screenshot] = process.argv.slice(2);
if (!chromium || !pageUrl || !foreignHost || !screenshot) {
  process.stderr.write('usage: play-link.mjs CHROMIUM PAGE_URL FOREIGN_HOST SCREENSHOT\n');
  process.exit(2);
}

// The browser's own limit for one awaited condition: a hang becomes an
// answer the test can print rather than the test's own time-out.
const PATIENCE = 60 * 1000;

const profile = mkdtempSync(join(tmpdir(), 'molvik-browser-'));
const browser = spawn(chromium, [
  '--headless',
  '--remote-debugging-pipe',
  // Root in a container has no user namespaces for the sandbox.
  ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
  `--user-data-dir=${profile}`,
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--mute-audio',
  '--window-size=960,720',
  `--host-resolver-rules=MAP ${foreignHost} 127.0.0.1`,
  'about:blank',
], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
let browserLog = '';
browser.stderr.on('data', (chunk) => { browserLog = (browserLog + chunk).slice(-4000); });

// Messages on the pipe are JSON texts ended by a NUL byte.
let nextId = 1;
const pending = new Map();
const listeners = new Set();
let buffered = Buffer.alloc(0);
browser.stdio[4].on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(`${message.error.message} (${message.error.code})`));
      else resolve(message.result);
    } else if (message.method) {
      for (const listener of listeners) listener(message);
    }
  }
});
const ended = new Promise((resolve) => browser.on('exit', (code, signal) => resolve({ code, signal })));
ended.then(({ code, signal }) => {
  for (const { reject } of pending.values()) reject(new Error(`the browser ended (${code ?? signal})`));
  pending.clear();
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  const message = { id, method, params };
  if (sessionId) message.sessionId = sessionId;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    browser.stdio[3].write(`${JSON.stringify(message)}\0`);
  });
}

function waitFor(match, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      listeners.delete(listener);
      reject(new Error(`no ${what}`));
    }, PATIENCE);
    const listener = (message) => {
      if (!match(message)) return;
      clearTimeout(timer);
      listeners.delete(listener);
      resolve(message);
    };
    listeners.add(listener);
  });
}

// Runs an expression in the page, awaiting the promise it gives.
async function evaluate(session, expression, gesture = false) {
  const result = await send('Runtime.evaluate', {
    expression, awaitPromise: true, returnByValue: true, userGesture: gesture,
  }, session);
  if (result.exceptionDetails) {
    throw new Error(result.exceptionDetails.exception?.description || result.exceptionDetails.text);
  }
  return result.result.value;
}

// The page's video reaching a state, told by its own events; rejects when
// the element reports an error or the wait runs past the browser's limit.
const untilVideo = (condition, events, what) => `new Promise((resolve, reject) => {
  const v = document.querySelector('video');
  if (!v) return reject(new Error('no video element'));
  const check = () => {
    if (v.error) return reject(new Error('media error ' + v.error.code + ' ' + v.error.message));
    if (${condition}) resolve({ currentTime: v.currentTime, duration: v.duration, readyState: v.readyState });
  };
  for (const e of ${JSON.stringify(events)}) v.addEventListener(e, check);
  v.addEventListener('error', check);
  setTimeout(() => reject(new Error(${JSON.stringify(`no ${what}`)})), ${PATIENCE});
  check();
})`;

async function open(url) {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const responses = [];
  listeners.add((message) => {
    if (message.sessionId !== sessionId || message.method !== 'Network.responseReceived') return;
    const { response, type } = message.params;
    if (!response.url.startsWith('http')) return;
    const headers = Object.fromEntries(Object.entries(response.headers).map(([k, v]) => [k.toLowerCase(), v]));
    responses.push({ url: response.url, type, status: response.status, contentRange: headers['content-range'] || '' });
  });
  await send('Page.enable', {}, sessionId);
  await send('Network.enable', {}, sessionId);
  await send('Network.setCacheDisabled', { cacheDisabled: true }, sessionId);
  const loaded = waitFor((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired', 'page load');
  const navigation = await send('Page.navigate', { url }, sessionId);
  await loaded;
  return { sessionId, responses, navigationError: navigation.errorText || '' };
}

const facts = {};
try {
  const { sessionId: tab, responses } = await open(pageUrl);
  facts.title = await evaluate(tab, 'document.title');
  facts.metadata = await evaluate(tab, untilVideo('v.readyState >= 1', ['loadedmetadata'], 'loadedmetadata'));
  // As a user's click on play.
  await evaluate(tab, 'document.querySelector("video").play()', true);
  const first = await evaluate(tab, untilVideo('v.currentTime > 0', ['timeupdate'], 'first played time'));
  facts.played = await evaluate(tab,
    untilVideo(`v.currentTime >= ${first.currentTime + 0.5}`, ['timeupdate'], 'half a second played'));
  facts.played.from = first.currentTime;
  const middle = facts.metadata.duration / 2;
  facts.seekTo = middle;
  // Every position reported after the seek, to see it never starts over.
  await evaluate(tab, `(() => {
    const v = document.querySelector('video');
    window.afterSeek = [];
    v.addEventListener('seeked', () => {
      window.afterSeek.push(v.currentTime);
      v.addEventListener('timeupdate', () => window.afterSeek.push(v.currentTime));
    }, { once: true });
    v.currentTime = ${middle};
  })()`);
  facts.seeked = await evaluate(tab,
    untilVideo(`window.afterSeek.length > 0 && v.currentTime >= ${middle + 0.3}`, ['timeupdate', 'seeked'],
      'play after the seek'));
  facts.afterSeek = await evaluate(tab, 'window.afterSeek');
  await evaluate(tab, 'document.querySelector("video").pause()');
  facts.videoBox = await evaluate(tab, `(() => {
    const r = document.querySelector('video').getBoundingClientRect();
    return { x: r.x * devicePixelRatio, y: r.y * devicePixelRatio,
      width: r.width * devicePixelRatio, height: r.height * devicePixelRatio };
  })()`);
  const shot = await send('Page.captureScreenshot', { format: 'png' }, tab);
  writeFileSync(screenshot, Buffer.from(shot.data, 'base64'));
  facts.responses = responses;

  // The same addresses under a name that is not the player's own.
  const foreign = (url) => {
    const u = new URL(url);
    u.hostname = foreignHost;
    return u.toString();
  };
  const media = await evaluate(tab, 'document.querySelector("video").currentSrc');
  facts.foreign = {};
  for (const [what, url] of [['page', foreign(pageUrl)], ['media', foreign(media)]]) {
    const opened = await open(url);
    facts.foreign[what] = {
      url,
      navigationError: opened.navigationError,
      responses: opened.responses,
      title: await evaluate(opened.sessionId, 'document.title'),
      videos: await evaluate(opened.sessionId, 'document.querySelectorAll("video").length'),
      text: await evaluate(opened.sessionId, 'document.body ? document.body.innerText.slice(0, 200) : ""'),
    };
  }
  // A page under the foreign name that embeds the movie from that name, as
  // an attacker's rebound page would.
  const embed = await open(foreign(pageUrl));
  facts.foreign.embedded = await evaluate(embed.sessionId, `new Promise((resolve) => {
    const v = document.createElement('video');
    v.addEventListener('loadedmetadata', () => resolve({ loaded: true }));
    v.addEventListener('error', () => resolve({ loaded: false, error: v.error && v.error.code }));
    v.src = ${JSON.stringify(foreign(media))};
    document.documentElement.appendChild(v);
  })`);
} catch (error) {
  facts.failure = String(error && error.message ? error.message : error);
  facts.browserLog = browserLog;
}

process.stdout.write(`${JSON.stringify(facts)}\n`);
try { await send('Browser.close'); } catch { /* already gone */ }
await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 5000))]);
browser.kill('SIGKILL');
rmSync(profile, { recursive: true, force: true });
