// Starts yrsim and yrconsole as child processes on loopback, and the system's
// Chromium through playwright-core (which downloads no browser of its own).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns something truthy; throws `what` after `ms`.
export async function until(what, ms, probe, every = 100) {
    const end = Date.now() + ms;
    let last;
    while (Date.now() < end) {
        last = await probe();
        if (last) return last;
        await sleep(every);
    }
    throw new Error(`timed out after ${ms} ms waiting for ${what}`);
}

export function tempDir(tag) {
    return mkdtempSync(join(tmpdir(), `yrc-${tag}-`));
}

// A TCP port free on 127.0.0.1 right now.
export function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.once('error', reject);
        s.listen(0, '127.0.0.1', () => {
            const { port } = s.address();
            s.close(() => resolve(port));
        });
    });
}

// A child whose stdout and stderr go to files in `dir`, read back on demand.
class Child {
    constructor(name, cmd, args, env, dir) {
        this.name = name;
        this.out = join(dir, `${name}.out`);
        this.err = join(dir, `${name}.err`);
        this.proc = spawn(cmd, args, {
            env: { ...process.env, ...env },
            stdio: ['ignore', openSync(this.out, 'w'), openSync(this.err, 'w')],
        });
        this.exited = new Promise((resolve) => this.proc.on('exit', (code, sig) => resolve({ code, sig })));
        this.done = false;
        this.exited.then(() => (this.done = true));
    }
    stdout() { return readFileSync(this.out, 'utf8'); }
    stderr() { return readFileSync(this.err, 'utf8'); }
    // Waits for stdout to match `re` (or the child to end); the match or null.
    async waitFor(re, ms) {
        const end = Date.now() + ms;
        while (Date.now() < end) {
            const m = this.stdout().match(re);
            if (m) return m;
            if (this.done) return null;
            await sleep(50);
        }
        return null;
    }
    // SIGTERM, then SIGKILL if it has not ended within `ms`; how it ended.
    async stop(ms = 5000) {
        if (!this.done) this.proc.kill('SIGTERM');
        const timer = sleep(ms).then(() => 'late');
        if ((await Promise.race([this.exited, timer])) === 'late') this.proc.kill('SIGKILL');
        return this.exited;
    }
}

// yrsim with `count` terminals on 127.0.0.2 and up, all on one port chosen
// below the ephemeral range (each terminal also takes the two ports above).
export async function startSim(bin, dir, count, extra = []) {
    for (let attempt = 0; attempt < 5; ++attempt) {
        const port = 20000 + 3 * Math.floor(Math.random() * 3000);
        const sim = new Child('yrsim', bin,
            ['--terminals', String(count), '--listen-base', '127.0.0.2', '--port', String(port), ...extra],
            {}, dir);
        const ok = await until('yrsim listening', 5000, () =>
            sim.done || (sim.stdout().match(/ listening/g) || []).length >= count).catch(() => false);
        if (ok && !sim.done) {
            const ids = [...sim.stdout().matchAll(/identity (YRSIM-\S+)/g)].map((m) => m[1]);
            return { sim, port, ids, hosts: ids.map((_, i) => `127.0.0.${2 + i}`) };
        }
        await sim.stop(1000);
    }
    throw new Error('yrsim did not start on any port tried');
}

// yrconsole on a free port of 127.0.0.1 with a fresh data folder; resolves
// once it has printed the address to open.
export async function startConsole(bin, dir, { terminals = [], config, password, data, extra = [] }) {
    const port = await freePort();
    const args = ['--bind', '127.0.0.1', '--port', String(port), '--data', data ?? join(dir, 'data')];
    if (config) {
        const file = join(dir, 'console.json');
        writeFileSync(file, JSON.stringify(config));
        args.push('--config', file);
    }
    for (const t of terminals) args.push('--terminal', t);
    args.push(...extra);
    const env = { YRSOCKET_ROOT: join(dir, 'root') };
    if (password !== undefined) env.YRCONSOLE_PASSWORD = password;
    const child = new Child('yrconsole', bin, args, env, dir);
    const m = await child.waitFor(/yrconsole: open (http:\/\/\S+)/, 10000);
    if (!m) {
        await child.stop(1000);
        throw new Error(`yrconsole did not start:\n${child.stdout()}\n${child.stderr()}`);
    }
    return { child, url: m[1], port };
}

// Chromium as installed by the system (or YRC_CHROMIUM); null when absent.
export function chromiumPath() {
    const candidates = [process.env.YRC_CHROMIUM, '/usr/bin/chromium', '/usr/bin/chromium-browser'];
    for (const dir of (process.env.PATH || '').split(':')) candidates.push(join(dir, 'chromium'));
    return candidates.find((p) => p && existsSync(p)) ?? null;
}

// A headless Chromium with a new profile, nothing in the background; the
// sandbox stays on unless we are root, where Chromium cannot use it.
export async function launchChromium(executablePath, profile) {
    const { chromium } = await import('playwright-core').catch((e) => {
        throw new Error(`playwright-core is not installed here (scripts/setup.sh installs it): ${e.message}`);
    });
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    return chromium.launchPersistentContext(profile, {
        executablePath, headless: true, args, chromiumSandbox: process.getuid?.() !== 0,
        viewport: { width: 1280, height: 900 },
    });
}

export function removeDir(dir) {
    rmSync(dir, { recursive: true, force: true });
}
