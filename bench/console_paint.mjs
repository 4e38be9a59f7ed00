// The first paint of yrconsole's page in the system's Chromium on loopback,
// beside the first paint of a one-line page served by node on loopback (the
// bound: what the browser needs for any page at all). Prints one JSON line.
//   node bench/console_paint.mjs URL [loads=5]
import http from 'node:http';
import { join } from 'node:path';
import { chromiumPath, launchChromium, removeDir, tempDir } from '../tests/console/browser/harness.mjs';

const [url, loadsArg] = process.argv.slice(2);
const loads = Number(loadsArg || 5);
const chromium = chromiumPath();
if (!url || !chromium) {
    console.log(JSON.stringify({ error: !url ? 'usage: console_paint.mjs URL [loads]' : 'no Chromium' }));
    process.exit(url ? 0 : 2);
}

const plain = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>x</title><p>A line of text.</p>');
});
await new Promise((r) => plain.listen(0, '127.0.0.1', r));
const plainUrl = `http://127.0.0.1:${plain.address().port}/`;

const dir = tempDir('paint');
const context = await launchChromium(chromium, join(dir, 'profile'));
// A fresh page each load, with the cache off, so every load fetches everything.
async function firstPaint(target) {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
    await page.goto(target, { waitUntil: 'load', timeout: 10000 });
    const ms = await page.waitForFunction(() => {
        const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
        return e && e.startTime;
    }, null, { timeout: 10000 }).then((h) => h.jsonValue());
    await page.close();
    return ms;
}
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const run = async (target) => {
    const all = [];
    for (let i = 0; i < loads; ++i) all.push(await firstPaint(target));
    return { median: median(all), all };
};
const consolePaint = await run(url);
const plainPaint = await run(plainUrl);
await context.close();
plain.close();
removeDir(dir);
console.log(JSON.stringify({ console_ms: consolePaint, plain_ms: plainPaint }));
