// Drives Firefox over WebDriver BiDi against a running console (e.g. web_preview):
// logs in, uses the board, search, playback and live listening, prints what
// it saw and saves screenshots.
//   node --experimental-websocket firefox_check.mjs URL PASSWORD OUT_PREFIX
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
const [url, password, out] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'yrc-ff-'));
writeFileSync(join(profile, 'user.js'), 'user_pref("media.autoplay.default", 0);\nuser_pref("media.autoplay.blocking_policy", 0);\nuser_pref("browser.shell.checkDefaultBrowser", false);\nuser_pref("datareporting.policy.dataSubmissionEnabled", false);\nuser_pref("app.update.disabledForTesting", true);\nuser_pref("network.captive-portal-service.enabled", false);\nuser_pref("browser.safebrowsing.malware.enabled", false);\nuser_pref("browser.safebrowsing.phishing.enabled", false);\nuser_pref("extensions.getAddons.cache.enabled", false);\nuser_pref("network.connectivity-service.enabled", false);\n');
const port = 9900 + Math.floor(Math.random() * 90);
const ff = spawn('firefox-esr', ['--headless', '--no-remote', '--profile', profile, '--remote-debugging-port=' + port, 'about:blank'], { stdio: 'ignore' });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let ws;
for (let i = 0; i < 100; i++) {
  await sleep(200);
  try {
    ws = new WebSocket('ws://127.0.0.1:' + port + '/session');
    await new Promise((res, rej) => { ws.addEventListener('open', res); ws.addEventListener('error', rej); });
    break;
  } catch (e) { ws = null; }
}
let nextId = 1; const waiting = new Map(); const logs = [];
ws.addEventListener('message', (m) => {
  const msg = JSON.parse(m.data);
  if (msg.id && waiting.has(msg.id)) { waiting.get(msg.id)(msg); waiting.delete(msg.id); }
  if (msg.method === 'log.entryAdded') logs.push(msg.params.level + ' ' + msg.params.text);
});
const send = (method, params = {}) => new Promise((r) => { const id = nextId++; waiting.set(id, r); ws.send(JSON.stringify({ id, method, params })); });
console.log('session', (await send('session.new', { capabilities: {} })).type);
await send('session.subscribe', { events: ['log.entryAdded'] });
const ctx = (await send('browsingContext.getTree', {})).result.contexts[0].context;
const ev = async (expr) => { const r = await send('script.evaluate', { expression: expr, target: { context: ctx }, awaitPromise: true }); return r.result?.result?.value ?? JSON.stringify(r.result?.exceptionDetails?.text ?? r.error ?? r.message); };
const shot = async (name, width, height) => {
  await send('browsingContext.setViewport', { context: ctx, viewport: { width, height } });
  await sleep(500);
  const r = await send('browsingContext.captureScreenshot', { context: ctx });
  writeFileSync(out + name + '.png', Buffer.from(r.result.data, 'base64'));
};
await send('browsingContext.setViewport', { context: ctx, viewport: { width: 1280, height: 900 } });
await send('browsingContext.navigate', { context: ctx, url, wait: 'complete' });
await sleep(800);
await ev(`document.querySelector('#login-password').value='wrong'; document.querySelector('#login-button').click(); 1`);
await sleep(1000);
console.log('wrong pw ->', await ev(`document.querySelector('#login-error').textContent`));
await ev(`document.querySelector('#login-password').value=${JSON.stringify(password)}; document.querySelector('#login-button').click(); 1`);
await sleep(1500);
console.log('terminals', await ev(`document.querySelectorAll('#board .terminal').length`), 'states', await ev(`[...document.querySelectorAll('.line-state')].map(e=>e.textContent).join(',')`));
await sleep(4500);
console.log('feed', await ev(`document.querySelectorAll('#events li').length`), 'stream', await ev(`document.querySelector('#stream-status').textContent`));
await ev(`document.querySelector('.terminal[data-terminal-id="0"] .line[data-line="3"]').click(); 1`);
await sleep(500);
console.log('line events', await ev(`document.querySelectorAll('#line-events li').length`));
await ev(`document.querySelector('#search-number').value='5551'; document.querySelector('#search-button').click(); 1`);
await sleep(600);
console.log('search 5551 ->', await ev(`document.querySelectorAll('#results tr.recording').length`));
await ev(`document.querySelector('tr.recording .play-button').click(); 1`);
await sleep(1500);
console.log('player t>0', await ev(`String(document.querySelector('#player').currentTime > 0)`), 'err', await ev(`String(document.querySelector('#player').error && document.querySelector('#player').error.code)`));
await ev(`document.querySelector('.terminal[data-terminal-id="0"] .listen-button').click(); 1`);
await sleep(2000);
console.log('live', await ev(`window.yrLive.samples`), await ev(`document.querySelector('#live-status').textContent`));
await shot('-desktop', 1280, 900);
await shot('-phone', 360, 780);
await send('browsingContext.setViewport', { context: ctx, viewport: { width: 1280, height: 900 } });
await ev(`document.querySelector('#live-stop').click(); 1`);
await sleep(300);
console.log('after stop', await ev(`document.querySelector('#live-status').textContent`));
await ev(`document.querySelector('#logout-button').click(); 1`);
await sleep(700);
console.log('login visible', await ev(`String(!document.querySelector('#login-view').hidden)`));
for (const l of logs) console.log('page:', l);
ws.close(); ff.kill(); await sleep(500);
rmSync(profile, { recursive: true, force: true });
