// Logs in to a running console and saves screenshots, over Chromium's
// DevTools protocol (node --experimental-websocket on node 20):
//   node --experimental-websocket screenshot.mjs URL PASSWORD OUT_PREFIX
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url, password, out] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'yrc-shot-'));
const port = 9300 + Math.floor(Math.random() * 500);
const chrome = spawn('chromium', ['--headless', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--no-sandbox', '--autoplay-policy=no-user-gesture-required',
  '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=' + port,
  '--user-data-dir=' + profile, 'about:blank'], { stdio: 'ignore' });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let target;
for (let i = 0; i < 100 && !target; i++) {
  await sleep(100);
  try {
    const list = await (await fetch('http://127.0.0.1:' + port + '/json/list')).json();
    target = list.find((t) => t.type === 'page');
  } catch (e) { /* not up yet */ }
}
const ws = new WebSocket(target.webSocketDebuggerUrl);
await new Promise((r) => ws.addEventListener('open', r));
let nextId = 1;
const waiting = new Map();
const logs = [];
ws.addEventListener('message', (m) => {
  const msg = JSON.parse(m.data);
  if (msg.id && waiting.has(msg.id)) { waiting.get(msg.id)(msg); waiting.delete(msg.id); }
  if (msg.method === 'Runtime.consoleAPICalled') logs.push(msg.params.args.map((a) => a.value).join(' '));
  if (msg.method === 'Runtime.exceptionThrown') logs.push('EXCEPTION ' + JSON.stringify(msg.params.exceptionDetails));
  if (msg.method === 'Log.entryAdded') logs.push('LOG ' + msg.params.entry.text);
});
const send = (method, params = {}) => new Promise((r) => {
  const id = nextId++;
  waiting.set(id, r);
  ws.send(JSON.stringify({ id, method, params }));
});
const evaluate = async (expr) => (await send('Runtime.evaluate', { expression: expr, awaitPromise: true, returnByValue: true })).result?.result?.value;
const shot = async (name, width, height) => {
  await send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: width < 500 });
  await sleep(400);
  const r = await send('Page.captureScreenshot', { format: 'png', captureBeyondViewport: false });
  writeFileSync(out + name + '.png', Buffer.from(r.result.data, 'base64'));
};

await send('Runtime.enable');
await send('Log.enable');
await send('Page.enable');
await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
await send('Page.navigate', { url });
await sleep(800);
await shot('-login', 1280, 900);
await evaluate(`document.querySelector('#login-password').value = ${JSON.stringify(password)};
  document.querySelector('#login-button').click(); 1`);
await sleep(1500);
await evaluate(`document.querySelector('.line[data-line="0"]').click(); 1`);
await sleep(300);
await evaluate(`document.querySelector('.listen-button').click(); 1`);
await sleep(1500);
await evaluate(`document.querySelector('tr.recording .play-button').click(); 1`);
await sleep(500);
console.log('live samples', await evaluate('window.yrLive.samples'), 'status', await evaluate(`document.querySelector('#live-status').textContent`));
console.log('events', await evaluate(`document.querySelectorAll('#events li').length`), 'results', await evaluate(`document.querySelectorAll('#results tr.recording').length`));
await shot('-desktop', 1280, 900);
await shot('-phone', 360, 780);
await evaluate(`window.scrollTo(0, document.body.scrollHeight); 1`);
await shot('-phone-bottom', 360, 780);
await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 900, deviceScaleFactor: 1, mobile: false });
await evaluate(`window.scrollTo(0, document.body.scrollHeight); 1`);
await shot('-desktop-bottom', 1280, 900);
await send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-color-scheme', value: 'dark' }] });
await evaluate(`window.scrollTo(0, 0); 1`);
await shot('-dark', 1280, 900);
for (const l of logs) console.log('page:', l);
ws.close();
chrome.kill();
await sleep(200);
rmSync(profile, { recursive: true, force: true });
