// The console's page in a real Chromium against a real yrconsole and yrsim:
// log in, watch the board and the consoles, add a terminal, find and play an
// archived call, listen live (also when sent by another console), log out.
//   YRC_SIM, YRC_CONSOLE: the binaries; YRC_SCREENSHOT: where the board's picture goes;
//   YRC_DB: the console's --db when set (a PostgreSQL URI: the same test on the fleet's store).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { hostname } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
    chromiumPath, launchChromium, removeDir, startConsole, startSim, tempDir, until,
} from './harness.mjs';

const chromium = chromiumPath();
const sim = process.env.YRC_SIM;
const consoleBin = process.env.YRC_CONSOLE;
const PASSWORD = 'browser-test-passphrase';

if (!chromium) console.log('SKIP: no Chromium (/usr/bin/chromium, or set YRC_CHROMIUM): the browser test needs one');

let dir, fleet, server, context, page;
const problems = [];  // errors the page itself ran into
const failed = [];    // answers of 400 and up the page received

before(async () => {
    if (!chromium) return;
    assert.ok(sim && consoleBin, 'YRC_SIM and YRC_CONSOLE name the binaries');
    dir = tempDir('browser');
    // The fourth terminal is not configured: the page adds it.
    fleet = await startSim(sim, dir, 4, ['--event-rate', '30', '--seed-recordings', '3',
        '--recording-seconds', '4', '--seconds', '120']);
    server = await startConsole(consoleBin, dir, {
        terminals: fleet.hosts.slice(0, 3).map((h) => `${h}:${fleet.port}`), password: PASSWORD,
        extra: process.env.YRC_DB ? ['--db', process.env.YRC_DB] : [],
    });
    context = await launchChromium(chromium, join(dir, 'profile'));
    page = context.pages()[0] ?? await context.newPage();
    page.setDefaultTimeout(8000);
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    // Status errors show as failed responses below; the rest (scripts, CSP) count here.
    page.on('console', (m) => {
        if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(`console: ${m.text()}`);
    });
    page.on('response', (r) => {
        if (r.status() >= 400) failed.push(`${r.status()} ${new URL(r.url()).pathname}`);
    });
});

after(async () => {
    await context?.close().catch(() => {});
    if (server) {
        const end = await server.child.stop();
        // SIGTERM is the clean way out: it must end the console with status 0.
        assert.deepEqual(end, { code: 0, sig: null }, `yrconsole ended badly:\n${server.child.stderr()}`);
    }
    await fleet?.sim.stop();
    if (dir) removeDir(dir);
});

// The page's own fetch, with its session cookie.
const api = (path) => page.evaluate(async (p) => {
    const r = await fetch(p);
    return { status: r.status, body: r.ok ? await r.json() : null };
}, path);

// The cards' terminal names and statuses.
const cards = () => page.$$eval('#board .terminal', (els) => els.map((e) => ({
    name: e.querySelector('.terminal-name').textContent.trim(),
    status: e.querySelector('.terminal-status').textContent.trim(),
    node: e.dataset.node, local: e.dataset.local, holder: e.querySelector('.terminal-holder')?.textContent.trim(),
})));

test('the console in a browser', { skip: !chromium && 'no Chromium', timeout: 70000 }, async (t) => {
    await t.test('a wrong password is refused, the right one opens the board', async () => {
        await page.goto(server.url);
        await page.locator('#login-form').waitFor({ state: 'visible' });
        await page.fill('#login-password', 'not-the-password');
        await page.click('#login-button');
        await until('the login error', 5000, async () => (await page.textContent('#login-error'))?.trim());
        await page.fill('#login-password', PASSWORD);
        await page.click('#login-button');
        await page.locator('#board').waitFor({ state: 'visible' });
        await until('three connected terminals', 10000, async () => {
            const s = await page.$$eval('#board .terminal .terminal-status', (e) => e.map((x) => x.textContent.trim()));
            return s.length === 3 && s.every((x) => x === 'connected');
        });
        const ids = await page.$$eval('#board .terminal .terminal-identity', (e) => e.map((x) => x.textContent.trim()));
        assert.deepEqual(ids.sort(), fleet.ids.slice(0, 3).sort(), 'each terminal shows its own identity');
    });

    await t.test('the consoles strip shows this console alive, and each card its holder', async () => {
        const nodes = await page.$$eval('#nodes .node', (els) => els.map((e) => ({ ...e.dataset, text: e.textContent })));
        assert.equal(nodes.length, 1);
        assert.equal(nodes[0].name, hostname(), 'a console is named after its host by default');
        assert.equal(nodes[0].alive, 'true');
        assert.equal(nodes[0].self, 'true');
        assert.match(nodes[0].text, /this console/);
        assert.match(nodes[0].text, /3 terminals/);
        for (const c of await cards()) {
            assert.equal(c.node, hostname(), c.name);
            assert.equal(c.local, 'true', c.name);
            assert.equal(c.holder, `held by ${hostname()} (this console)`, c.name);
        }
    });

    await t.test('cards of terminals elsewhere or nowhere say so, and silent consoles show', async () => {
        // What a fleet's answers look like, put in front of this console's own.
        const terminals = (await api('/api/terminals')).body;
        const nodes = (await api('/api/nodes')).body;
        Object.assign(terminals[1], { node: 'beta', local: false });
        Object.assign(terminals[2], { node: '', local: false });
        nodes.push({ name: 'beta', url: 'http://127.0.0.1:9/', alive: false, self: false, terminals: 1, last_seen_ms: Date.now() - 60000 });
        const fake = { '/api/terminals': terminals, '/api/nodes': nodes };
        const serve = (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(fake[new URL(route.request().url()).pathname]) });
        await page.route(/\/api\/(terminals|nodes)$/, serve);
        try {
            await page.reload();
            await until('the fleet\'s board', 5000, async () => (await page.locator('#nodes .node').count()) === 2);
            const c = await cards();
            assert.deepEqual(c.map((x) => [x.node, x.local, x.holder]), [
                [hostname(), 'true', `held by ${hostname()} (this console)`],
                ['beta', 'false', 'held by beta'],
                ['', 'false', 'not held'],
            ]);
            const beta = page.locator('#nodes .node[data-name="beta"]');
            assert.equal(await beta.getAttribute('data-alive'), 'false');
            assert.equal(await beta.getAttribute('data-self'), 'false');
            assert.equal(await beta.locator('a.node-name').getAttribute('href'), 'http://127.0.0.1:9/');
            assert.match(await beta.textContent(), /silent since/);
        } finally {
            await page.unroute(/\/api\/(terminals|nodes)$/, serve);
        }
        await page.reload();
        await until('the board back', 5000, async () => (await page.locator('#nodes .node').count()) === 1);
    });

    await t.test('a terminal added from the form gets a card and connects', async () => {
        const host = fleet.hosts[3];
        await page.fill('#add-terminal input[name=host]', host);
        await page.fill('#add-terminal input[name=port]', String(fleet.port));
        await page.fill('#add-terminal input[name=name]', 'Added from the page');
        await page.fill('#add-terminal input[name=password]', 'admin');
        await page.click('#add-terminal button[type=submit]');
        const note = await until('the form\'s answer', 5000, async () => {
            const text = (await page.textContent('#add-terminal-note')).trim();
            return text && text !== 'Adding…' && text;
        });
        assert.match(note, /^Added Added from the page/);
        assert.equal(await page.inputValue('#add-terminal input[name=password]'), '', 'the form forgets the password');
        await until('the new card connected', 10000, async () => {
            const c = (await cards()).find((x) => x.name === 'Added from the page');
            return c?.status === 'connected';
        });
        assert.equal((await cards()).length, 4);
        const again = await page.evaluate(async ([h, p, csrf]) => {
            const r = await fetch('/api/terminals', {
                method: 'POST', headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrf },
                body: JSON.stringify({ host: h, port: p }),
            });
            return r.status;
        }, [host, fleet.port, await page.evaluate(() => fetch('/api/session').then((r) => r.json()).then((j) => j.csrf))]);
        assert.equal(again, 409, 'the same host:port twice is refused');
    });

    await t.test('line events arrive on the board', async () => {
        const first = await page.locator('#events li').count();
        await until('line events in the feed', 10000, async () => (await page.locator('#events li').count()) > first + 2);
        const states = await page.$$eval('#board .line .line-state', (e) => e.map((x) => x.textContent.trim()));
        assert.ok(states.length >= 3, 'lines are shown');
        for (const s of states) assert.ok(['idle', 'ringing', 'offhook', 'recording'].includes(s), `line state "${s}"`);
        await page.locator('#board .line').first().click();
        await until('the line\'s own events', 5000, async () => (await page.locator('#line-events *').count()) > 0);
    });

    await t.test('an archived recording is found by its number and plays', async () => {
        const rows = await until('the archiver\'s first recordings', 15000, async () => {
            const r = await api('/api/recordings?limit=50');
            return r.status === 200 && r.body.recordings.some((x) => x.number) && r.body.recordings;
        }, 250);
        const want = rows.find((x) => x.number);
        if (process.env.YRC_DB) assert.ok(!existsSync(join(dir, 'data', 'index.sqlite')), 'the index is in PostgreSQL, not in SQLite');
        await page.fill('#search-number', want.number);
        await page.click('#search-button');
        const row = page.locator(`#results tr.recording[data-id="${want.id}"]`);
        await row.waitFor({ state: 'visible' });
        const wav = await row.locator('a.download-wav').getAttribute('href');
        assert.match(wav, new RegExp(`/api/recordings/${want.id}/download\\.wav$`));
        await row.locator('.play-button').click();
        await until('the player to advance', 8000, () =>
            page.$eval('#player', (a) => a.currentTime > 0.5 && !a.error));
    });

    await t.test('a line is heard live', async () => {
        await page.locator('#board .terminal .listen-button').first().click();
        await until('live samples', 8000, () => page.evaluate(() => (window.yrLive?.samples ?? 0) > 4000));
        assert.ok((await page.textContent('#live-status')).trim().length > 0, 'the live status says something');
        await page.screenshot({ path: process.env.YRC_SCREENSHOT || join(dir, 'console-board.png'), fullPage: true });
        await page.click('#live-stop');
        const stopped = await page.evaluate(() => window.yrLive.samples);
        await new Promise((r) => setTimeout(r, 500));
        assert.ok(await page.evaluate(() => window.yrLive.samples) - stopped < 2000, 'no audio after stop');
    });

    await t.test('a line another console holds is heard there: the page goes and listens', async () => {
        // This console plays the other one too: its answer for line 1.0 says
        // "held by other" with the address to go to, once.
        const target = new URL(server.url);
        target.searchParams.set('listen', '1.0');
        await page.route('**/api/live/1/0', (route) => route.fulfill({
            status: 409, contentType: 'application/json',
            body: JSON.stringify({ error: 'held by other', node: 'other', url: target.href }),
        }), { times: 1 });
        const card = page.locator('#board .terminal[data-terminal-id="1"]');
        await Promise.all([
            page.waitForURL((u) => u.searchParams.get('listen') === '1.0'),
            card.locator('.line[data-line="0"] .listen-button').click(),
        ]);
        await until('live samples after the move', 8000, () => page.evaluate(() => (window.yrLive?.samples ?? 0) > 4000));
        assert.match(await page.textContent('#live-status'), /^Listening to .* line 0/);
        assert.equal(new URL(page.url()).searchParams.has('listen'), false, 'a reload does not listen again');
        await page.click('#live-stop');
    });

    await t.test('the board fits a phone-sized screen', async () => {
        await page.setViewportSize({ width: 390, height: 844 });
        await until('the layout to settle', 3000, () => page.evaluate(() =>
            document.documentElement.scrollWidth <= window.innerWidth + 1));
        const tooWide = await page.$$eval('#board .terminal, #results, #logout-button, .listen-button, #nodes .node, #add-terminal',
            (els) => els.filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1).length);
        assert.equal(tooWide, 0, 'nothing sticks out to the right');
        await page.setViewportSize({ width: 1280, height: 900 });
    });

    await t.test('logging out returns to the login form and ends the session', async () => {
        await page.click('#logout-button');
        await page.locator('#login-form').waitFor({ state: 'visible' });
        assert.equal((await api('/api/terminals')).status, 401);
    });

    assert.deepEqual(problems, [], 'the page ran into no error');
    // Refusals the test asked for: the page's session check before the login,
    // the wrong password, the twice-added terminal, the line held "elsewhere",
    // the call after the logout.
    const expected = new Set(['401 /api/session', '401 /api/login', '409 /api/terminals', '409 /api/live/1/0',
        '401 /api/terminals', '404 /favicon.ico']);
    assert.deepEqual(failed.filter((f) => !expected.has(f)), [], 'no other request of the page failed');
});
