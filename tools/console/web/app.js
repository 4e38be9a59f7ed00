// yrconsole's page: login, the live board, the consoles of the fleet, the
// archive search and live listening. Plain DOM, no framework; everything
// comes from /api.
'use strict';

(function () {
  const $ = (sel) => document.querySelector(sel);
  const state = {
    csrf: '',
    terminals: [],       // as /api/terminals gives them
    nodes: [],           // as /api/nodes gives them
    downWhy: new Map(),  // terminal id -> why it last went down, as its event said
    nodesTimer: 0,
    events: null,        // the EventSource
    refetchTimer: 0,
    openLine: null,      // {terminal, line} whose events are shown
    oldestId: 0,         // paging of the search results
    lastQuery: null,
  };
  const kMaxFeed = 200;
  const kSearchLimit = 100;
  const kNodesEvery = 5000;  // leases move without a line event; look this often

  // ---- small helpers

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  async function api(path, opts) {
    opts = opts || {};
    const headers = Object.assign({}, opts.headers || {});
    if (opts.method && opts.method !== 'GET') headers['X-CSRF-Token'] = state.csrf;
    if (opts.json !== undefined) {
      headers['Content-Type'] = 'application/json';
      opts.body = JSON.stringify(opts.json);
    }
    const res = await fetch(path, {
      method: opts.method || 'GET', headers, body: opts.body,
      credentials: 'same-origin', cache: 'no-store',
    });
    if (res.status === 401 && path !== '/api/login') {
      showLogin('Your session has ended. Please log in again.');
      throw new Error('not logged in');
    }
    return res;
  }

  function pad(n) { return String(n).padStart(2, '0'); }
  function clock(ms) {
    const d = new Date(ms);
    return pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }
  function dateTime(seconds) {
    const d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }
  function duration(s) {
    s = Math.max(0, Math.round(s));
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return (h ? h + ':' + pad(m) : String(m)) + ':' + pad(r);
  }
  function bytes(n) {
    if (n < 1024) return n + ' B';
    if (n < 1024 * 1024) return (n / 1024).toFixed(0) + ' KB';
    return (n / 1024 / 1024).toFixed(1) + ' MB';
  }
  function terminalById(id) { return state.terminals.find((t) => t.id === id); }
  // Only a web address is followed: it came from another console's settings.
  function webUrl(text) {
    try {
      const u = new URL(text, location.href);
      return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : '';
    } catch (e) { return ''; }
  }
  function terminalLabel(t) { return t ? (t.name || t.address) : 'terminal'; }
  function nameOfIdentity(identity) {
    const t = state.terminals.find((x) => x.identity === identity);
    return t ? terminalLabel(t) : identity;
  }

  // ---- login

  function showLogin(message) {
    stopEvents();
    clearTimeout(state.nodesTimer);
    state.nodesTimer = 0;
    Live.stop('Not listening');
    state.csrf = '';
    state.openLine = null;
    $('#app').hidden = true;
    $('#login-view').hidden = false;
    $('#login-error').textContent = message || '';
    $('#login-password').value = '';
    $('#login-password').focus();
  }

  async function showApp() {
    $('#login-view').hidden = true;
    $('#app').hidden = false;
    await Promise.all([loadTerminals(), loadNodes()]);  // the results show the terminals' names
    startEvents();
    search(false);
    listenAsAsked();
  }

  // Another console sent this page here to listen to a line it holds:
  // ?listen=T.L. Asked once; a reload does not ask again.
  function listenAsAsked() {
    const params = new URLSearchParams(location.search);
    const m = /^(\d+)\.(\d+)$/.exec(params.get('listen') || '');
    if (!params.has('listen')) return;
    params.delete('listen');
    const rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
    if (!m) return;
    const t = terminalById(Number(m[1])), line = Number(m[2]);
    if (!t || !t.lines.some((l) => l.line === line)) {
      $('#live-status').textContent = 'Line ' + m[2] + ' of terminal ' + m[1] + ' is not on this console\'s board';
      return;
    }
    // Sent here once already: if the lease moved on meanwhile, say so
    // rather than bounce between consoles.
    Live.start(t, line, { follow: false });
  }

  async function login(ev) {
    ev.preventDefault();
    const button = $('#login-button');
    button.disabled = true;
    $('#login-error').textContent = '';
    try {
      const res = await api('/api/login', { method: 'POST', json: { password: $('#login-password').value } });
      if (res.ok) {
        state.csrf = (await res.json()).csrf;
        $('#login-password').value = '';
        showApp();
      } else if (res.status === 429) {
        const wait = res.headers.get('Retry-After') || 'a few';
        $('#login-error').textContent = 'Too many attempts. Try again in ' + wait + ' s.';
      } else if (res.status === 401) {
        $('#login-error').textContent = 'Wrong password.';
      } else {
        $('#login-error').textContent = 'Login failed (' + res.status + ').';
      }
    } catch (e) {
      $('#login-error').textContent = 'The console cannot be reached.';
    } finally {
      button.disabled = false;
    }
  }

  async function logout() {
    try { await api('/api/logout', { method: 'POST' }); } catch (e) { /* shown below anyway */ }
    showLogin('');
  }

  // ---- the board

  async function loadTerminals() {
    try {
      const res = await api('/api/terminals');
      if (!res.ok) return;
      state.terminals = await res.json();
      renderBoard();
    } catch (e) { /* the login view is up, or the next event retries */ }
  }

  // ---- the consoles of the fleet

  async function loadNodes() {
    clearTimeout(state.nodesTimer);
    try {
      const res = await api('/api/nodes');
      if (res.ok) {
        const nodes = await res.json();
        const before = JSON.stringify(state.nodes.map((n) => [n.name, n.alive, n.terminals]));
        state.nodes = nodes;
        renderNodes();
        // Leases moved: who holds which terminal has too.
        if (before !== JSON.stringify(nodes.map((n) => [n.name, n.alive, n.terminals]))) scheduleRefetch();
      }
    } catch (e) {
      if (!state.csrf) return;  // the login view is up; it starts again after
    }
    state.nodesTimer = setTimeout(loadNodes, kNodesEvery);
  }

  function selfName() {
    const me = state.nodes.find((n) => n.self);
    return me ? me.name : '';
  }

  function renderNodes() {
    const list = $('#nodes');
    list.replaceChildren();
    for (const n of state.nodes) {
      const li = el('li', 'node' + (n.alive ? ' is-alive' : '') + (n.self ? ' is-self' : ''));
      li.dataset.name = n.name;
      li.dataset.alive = String(!!n.alive);
      li.dataset.self = String(!!n.self);
      const url = webUrl(n.url);
      const name = el(url ? 'a' : 'span', 'node-name', n.name);
      if (url) name.href = url;
      li.append(name);
      const seen = n.alive ? 'alive' : 'silent since ' + clock(n.last_seen_ms);
      li.append(el('span', 'node-meta', seen + ' · ' + n.terminals + ' terminal' + (n.terminals === 1 ? '' : 's')));
      if (n.self) li.append(el('span', 'node-self', 'this console'));
      li.title = n.url;
      list.append(li);
    }
    if (!state.nodes.length) list.append(el('li', 'muted', 'No consoles known.'));
  }

  // At most one fetch of the board per moment, however busy the lines are.
  function scheduleRefetch() {
    if (state.refetchTimer) return;
    state.refetchTimer = setTimeout(() => {
      state.refetchTimer = 0;
      loadTerminals();
    }, 600);
  }

  function renderBoard() {
    const board = $('#board');
    board.replaceChildren();
    if (!state.terminals.length) {
      board.append(el('p', 'muted', 'No terminals yet.'));
    }
    for (const t of state.terminals) board.append(terminalCard(t));
    applyFilter();
    const up = state.terminals.filter((t) => t.connected).length;
    let busy = 0;
    for (const t of state.terminals) busy += t.lines.filter((l) => l.state !== 'idle').length;
    $('#board-summary').textContent = state.terminals.length + ' terminal' + (state.terminals.length === 1 ? '' : 's') +
      ' · ' + up + ' connected · ' + busy + ' line' + (busy === 1 ? '' : 's') + ' in use';
    const list = $('#terminal-list');
    list.replaceChildren();
    for (const t of state.terminals) {
      if (!t.identity) continue;
      const o = el('option');
      o.value = t.identity;
      o.label = terminalLabel(t);
      list.append(o);
    }
  }

  // Shows only the cards whose name, identity or address holds the filter.
  function applyFilter() {
    const want = $('#board-filter').value.trim().toLowerCase();
    for (const card of document.querySelectorAll('#board .terminal')) {
      const t = terminalById(Number(card.dataset.terminalId));
      const text = t ? (t.name + ' ' + t.identity + ' ' + t.address).toLowerCase() : '';
      card.hidden = want !== '' && !text.includes(want);
    }
  }

  function terminalCard(t) {
    const card = el('article', 'terminal' + (t.connected ? '' : ' is-down'));
    card.dataset.terminalId = t.id;
    // A single console holds its own without naming itself.
    const holder = t.node || (t.local ? selfName() : '');
    card.dataset.node = holder;
    card.dataset.local = String(!!t.local);
    const head = el('header', 'terminal-head');
    const names = el('div', 'terminal-names');
    names.append(el('h3', 'terminal-name', terminalLabel(t)));
    names.append(el('span', 'terminal-identity', t.identity || t.address));
    head.append(names);
    const status = el('span', 'terminal-status ' + (t.connected ? 'is-up' : 'is-down'),
      t.connected ? 'connected' : 'disconnected');
    head.append(status);
    card.append(head);

    const meta = el('p', 'terminal-meta muted');
    meta.textContent = t.archived + ' archived' + (t.pending ? ' · ' + t.pending + ' to fetch' : '') +
      (t.version ? ' · ' + t.version : '');
    card.append(meta);
    const held = el('p', 'terminal-holder' + (holder || t.local ? '' : ' is-unheld muted'),
      holder ? 'held by ' + holder + (t.local ? ' (this console)' : '') : (t.local ? 'held by this console' : 'not held'));
    const why = !t.connected && state.downWhy.get(t.id);
    if (why) held.append(el('span', 'terminal-why', ' · ' + why));
    card.append(held);

    const lines = el('ul', 'lines');
    for (const l of t.lines) lines.append(lineRow(t, l));
    card.append(lines);
    return card;
  }

  function lineRow(t, l) {
    const open = state.openLine && state.openLine.terminal === t.id && state.openLine.line === l.line;
    const row = el('li', 'line state-' + l.state + (open ? ' is-open' : ''));
    row.dataset.line = l.line;
    row.tabIndex = 0;
    row.append(el('span', 'line-number', 'Line ' + l.line));
    row.append(el('span', 'line-state', l.state));
    const caller = el('span', 'line-caller', l.caller);
    caller.title = l.caller;
    row.append(caller);
    row.append(el('span', 'line-dtmf', l.dtmf));
    const live = Live.isOn(t.id, l.line);
    const listen = el('button', 'listen-button' + (live ? ' is-live' : ''), live ? 'Listening' : 'Listen');
    listen.type = 'button';
    listen.title = (live ? 'Stop listening to' : 'Listen to') + ' line ' + l.line + ' of ' + terminalLabel(t) +
      (t.local || live ? '' : ' (on the console that holds it)');
    listen.disabled = !t.connected && !live;
    listen.addEventListener('click', (ev) => {
      ev.stopPropagation();
      if (Live.isOn(t.id, l.line)) Live.stop('Stopped');
      else Live.start(t, l.line);
    });
    row.append(listen);
    const show = () => showLineEvents(t.id, l.line);
    row.addEventListener('click', show);
    row.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); show(); }
    });
    return row;
  }

  function findLine(terminal, line) {
    const t = terminalById(terminal);
    return t ? t.lines.find((l) => l.line === line) : undefined;
  }

  // What a line event does to the line, as the board says; the board's own
  // view comes a moment later and wins.
  const kStateOf = {
    RING: 'ringing', CID: 'ringing', CID_FSK: 'ringing', CID_DTMF: 'ringing',
    HOOK_OFF: 'offhook', RECORDING: 'recording',
    HOOK_ON: 'idle', RECORD_IDLE: 'idle', CALL_IN_NO_ANSWER: 'idle',
  };
  const kCallerFrom = new Set(['CID', 'CID_FSK', 'CID_DTMF', 'CALL_IN', 'CALL_IN_NO_ANSWER', 'CALL_OUT']);

  function applyLineEvent(e) {
    const l = findLine(e.terminal, e.line);
    if (!l) { scheduleRefetch(); return; }
    const next = kStateOf[e.kind];
    if (next) {
      if (l.state === 'idle' && next !== 'idle') l.dtmf = '';
      l.state = next;
    }
    if (kCallerFrom.has(e.kind) && e.data) l.caller = e.data;
    if (e.kind === 'DTMF') l.dtmf = (l.dtmf + e.data).slice(-32);
    const row = document.querySelector('.terminal[data-terminal-id="' + e.terminal + '"] .line[data-line="' + e.line + '"]');
    if (row) {
      row.className = 'line state-' + l.state + (row.classList.contains('is-open') ? ' is-open' : '');
      row.querySelector('.line-state').textContent = l.state;
      row.querySelector('.line-caller').textContent = l.caller;
      row.querySelector('.line-caller').title = l.caller;
      row.querySelector('.line-dtmf').textContent = l.dtmf;
    }
    scheduleRefetch();
  }

  function eventText(e) {
    const t = terminalById(e.terminal);
    const where = terminalLabel(t) + (e.line >= 0 ? ' · line ' + e.line : '');
    return { where, what: e.kind + (e.data ? ' ' + e.data : '') };
  }

  function eventItem(e, withWhere) {
    const li = el('li', 'event kind-' + String(e.kind).toLowerCase());
    li.append(el('time', 'event-time', clock(e.at_ms)));
    const text = eventText(e);
    if (withWhere) li.append(el('span', 'event-where', text.where));
    li.append(el('span', 'event-what', text.what));
    return li;
  }

  function addToFeed(e) {
    const feed = $('#events');
    feed.prepend(eventItem(e, true));
    while (feed.children.length > kMaxFeed) feed.lastElementChild.remove();
    const open = state.openLine;
    if (open && e.type === 'line' && open.terminal === e.terminal && open.line === e.line) {
      const list = $('#line-events');
      const placeholder = list.querySelector('li.muted');
      if (placeholder) placeholder.remove();
      list.prepend(eventItem(e, false));
    }
  }

  async function showLineEvents(terminal, line) {
    state.openLine = { terminal, line };
    for (const r of document.querySelectorAll('.line.is-open')) r.classList.remove('is-open');
    const row = document.querySelector('.terminal[data-terminal-id="' + terminal + '"] .line[data-line="' + line + '"]');
    if (row) row.classList.add('is-open');
    $('#line-events-title').textContent = 'Line events · ' + terminalLabel(terminalById(terminal)) + ' line ' + line;
    const list = $('#line-events');
    try {
      const res = await api('/api/terminals/' + terminal + '/lines/' + line + '/events?max=50');
      if (!res.ok) return;
      const events = await res.json();
      list.replaceChildren();
      if (!events.length) list.append(el('li', 'muted', 'No events on this line yet.'));
      for (const e of events.reverse()) list.append(eventItem(e, false));
    } catch (e) { /* login view is up */ }
  }

  // ---- the event stream; EventSource reconnects by itself and sends the
  // last id it saw, so nothing is missed across a break.

  function setStreamStatus(text, ok) {
    const s = $('#stream-status');
    s.textContent = text;
    s.classList.toggle('is-up', ok);
  }

  function startEvents() {
    stopEvents();
    const es = new EventSource('/api/events');
    state.events = es;
    es.addEventListener('open', () => {
      setStreamStatus('live', true);
      loadTerminals();
    });
    es.addEventListener('error', async () => {
      setStreamStatus('reconnecting…', false);
      // A stream refused for want of a session would retry forever.
      try { await api('/api/session'); } catch (e) { /* login view is up */ }
    });
    es.addEventListener('line', (m) => {
      const e = JSON.parse(m.data);
      applyLineEvent(e);
      addToFeed(e);
    });
    es.addEventListener('terminal', (m) => {
      const e = JSON.parse(m.data);
      if (e.kind === 'disconnected') state.downWhy.set(e.terminal, e.data);
      if (e.kind === 'connected') state.downWhy.delete(e.terminal);
      addToFeed(e);
      loadTerminals();
    });
  }

  function stopEvents() {
    if (state.events) state.events.close();
    state.events = null;
  }

  // ---- the archive

  // The field's local time in seconds since 1970; `end` takes in the whole
  // minute it names.
  function secondsOf(input, end) {
    if (!input.value) return '';
    const t = new Date(input.value).getTime();
    return Number.isFinite(t) ? String(Math.floor(t / 1000) + (end ? 59 : 0)) : '';
  }

  async function search(more) {
    if (!more) {
      const q = new URLSearchParams();
      const from = secondsOf($('#search-from'), false), to = secondsOf($('#search-to'), true);
      if (from) q.set('from', from);
      if (to) q.set('to', to);
      const terminal = $('#search-terminal').value.trim();
      if (terminal) q.set('terminal', terminal);
      const line = $('#search-line').value.trim();
      if (line) q.set('line', line);
      const number = $('#search-number').value.trim();
      if (number) q.set('number', number);
      q.set('limit', String(kSearchLimit));
      state.lastQuery = q;
      state.oldestId = 0;
      $('#results').replaceChildren();
    }
    const q = new URLSearchParams(state.lastQuery);
    if (more && state.oldestId) q.set('before', String(state.oldestId));
    $('#search-button').disabled = true;
    $('#results-note').textContent = 'Searching…';
    try {
      const res = await api('/api/recordings?' + q.toString());
      if (!res.ok) {
        $('#results-note').textContent = 'The search failed: ' + ((await res.json()).error || res.status);
        return;
      }
      const rows = (await res.json()).recordings;
      const body = $('#results');
      for (const r of rows) body.append(resultRow(r));
      if (rows.length) state.oldestId = rows[rows.length - 1].id;
      const shown = body.children.length;
      $('#results-note').textContent = shown ? shown + ' recording' + (shown === 1 ? '' : 's') + ', newest first' : 'No recordings match.';
      $('#search-more').hidden = rows.length < kSearchLimit;
    } catch (e) {
      $('#results-note').textContent = '';
    } finally {
      $('#search-button').disabled = false;
    }
  }

  function resultRow(r) {
    const tr = el('tr', 'recording');
    tr.dataset.id = r.id;
    const cells = [
      ['start', dateTime(r.start)], ['terminal', nameOfIdentity(r.terminal)], ['line', r.line],
      ['direction', r.direction === 'out' ? 'outgoing' : 'incoming'], ['number', r.number || '—'],
      ['duration', duration(r.duration)], ['size', bytes(r.size)],
    ];
    for (const [cls, text] of cells) tr.append(el('td', 'col-' + cls, text));
    tr.querySelector('.col-terminal').title = r.terminal;
    const actions = el('td', 'col-actions');
    const play = el('button', 'play-button', 'Play');
    play.type = 'button';
    play.addEventListener('click', () => playRecording(r, tr));
    actions.append(play);
    for (const kind of ['wav', 'mp3']) {
      const a = el('a', 'download-' + kind, kind.toUpperCase());
      a.href = '/api/recordings/' + r.id + '/download.' + kind;
      a.setAttribute('download', '');
      a.title = 'Download as ' + kind.toUpperCase();
      actions.append(a);
    }
    tr.append(actions);
    return tr;
  }

  function playRecording(r, tr) {
    for (const x of document.querySelectorAll('tr.recording.is-playing')) x.classList.remove('is-playing');
    tr.classList.add('is-playing');
    const player = $('#player');
    player.src = '/api/recordings/' + r.id + '/audio.wav';
    const p = player.play();
    if (p && p.catch) p.catch(() => { /* the controls are there to start it */ });
  }

  // ---- live listening: the stream's 16-bit PCM at 8000 Hz, turned into
  // AudioBuffers played back to back a little behind real time.

  const Live = (function () {
    const kRate = 8000;
    const kChunk = 800;      // 100 ms per buffer
    const kLead = 0.25;      // seconds of jitter buffer
    let ctx = null, abort = null, next = 0, pending = [], carry = null, session = 0;
    let on = null;  // {terminal, line} being listened to
    window.yrLive = { samples: 0, listening: false };

    function status(text) { $('#live-status').textContent = text; }

    function mark() {
      for (const b of document.querySelectorAll('.listen-button.is-live')) {
        b.classList.remove('is-live');
        b.textContent = 'Listen';
      }
      if (!on) return;
      const b = document.querySelector('.terminal[data-terminal-id="' + on.terminal + '"] .line[data-line="' + on.line + '"] .listen-button');
      if (b) { b.classList.add('is-live'); b.textContent = 'Listening'; }
    }

    function schedule(samples) {
      if (!ctx) return;
      const buf = ctx.createBuffer(1, samples.length, kRate);
      buf.copyToChannel(samples, 0);
      const src = ctx.createBufferSource();
      src.buffer = buf;
      src.connect(ctx.destination);
      const now = ctx.currentTime;
      if (next < now + 0.02) next = now + kLead;   // start, or after a gap
      src.start(next);
      next += buf.duration;
    }

    function take(bytes) {
      // A sample may straddle two reads.
      let data = bytes;
      if (carry) {
        data = new Uint8Array(carry.length + bytes.length);
        data.set(carry);
        data.set(bytes, carry.length);
        carry = null;
      }
      const whole = data.length & ~1;
      if (whole < data.length) carry = data.slice(whole);
      const view = new DataView(data.buffer, data.byteOffset, whole);
      for (let i = 0; i < whole; i += 2) pending.push(view.getInt16(i, true) / 32768);
      window.yrLive.samples += whole / 2;
      while (pending.length >= kChunk) schedule(Float32Array.from(pending.splice(0, kChunk)));
    }

    // `follow`: go to the holder's page when another console holds the line.
    async function start(t, line, opts) {
      const follow = !opts || opts.follow !== false;
      stop();
      const mine = ++session;
      const label = terminalLabel(t) + ' line ' + line;
      const AC = window.AudioContext || window.webkitAudioContext;
      try {
        if (!ctx && AC) ctx = new AC();
        // Not awaited: without a user's gesture it may wait for one.
        if (ctx && ctx.state === 'suspended') ctx.resume().catch(() => {});
      } catch (e) { ctx = null; }
      abort = new AbortController();
      on = { terminal: t.id, line };
      mark();
      status('Connecting to ' + label + '…');
      $('#live-stop').disabled = false;
      try {
        const res = await fetch('/api/live/' + t.id + '/' + line, {
          headers: { 'X-CSRF-Token': state.csrf }, credentials: 'same-origin',
          cache: 'no-store', signal: abort.signal,
        });
        if (!res.ok) {
          let why = 'error ' + res.status, away = '';
          if (res.status === 409 && (res.headers.get('Content-Type') || '').startsWith('application/json')) {
            const held = await res.json();
            why = held.error || why;
            away = held.url ? webUrl(held.url) : '';
          } else if (res.status === 409) {
            why = await res.text();
          }
          if (res.status === 401) { showLogin('Your session has ended. Please log in again.'); return; }
          if (mine !== session) return;
          if (away && follow) {
            status(label + ' is ' + why + ': opening its console…');
            location.assign(away);
            return;
          }
          status('Cannot listen to ' + label + ': ' + why);
          finish();
          return;
        }
        window.yrLive.listening = true;
        // A page another console opened has had no click yet to allow sound.
        const muted = ctx && ctx.state === 'suspended';
        if (muted) {
          document.addEventListener('pointerdown', () => {
            if (ctx) ctx.resume().then(() => { if (mine === session) status('Listening to ' + label); }).catch(() => {});
          }, { once: true });
        }
        status('Listening to ' + label + (!ctx ? ' (no audio output here)' : muted ? ' (click the page to hear it)' : ''));
        const reader = res.body.getReader();
        for (;;) {
          const { done, value } = await reader.read();
          if (done || mine !== session) break;
          take(value);
        }
        if (mine === session) { status('The stream of ' + label + ' has ended'); finish(); }
      } catch (e) {
        if (mine === session && e.name !== 'AbortError') { status('Lost the stream of ' + label); finish(); }
      }
    }

    function finish() {
      on = null;
      mark();
      window.yrLive.listening = false;
      pending = [];
      carry = null;
      next = 0;
      $('#live-stop').disabled = true;
    }

    function stop(text) {
      ++session;
      if (abort) abort.abort();
      abort = null;
      finish();
      if (text) status(text);
    }

    function isOn(terminal, line) { return !!on && on.terminal === terminal && on.line === line; }

    return { start, stop, isOn };
  })();

  // ---- adding a terminal; the list answers, the board shows it when a
  // console has connected to it.

  async function addTerminal(ev) {
    ev.preventDefault();
    const form = $('#add-terminal');
    const note = $('#add-terminal-note');
    const body = { host: form.elements.host.value.trim() };
    const port = form.elements.port.value.trim();
    if (port) body.port = Number(port);
    // Empty fields keep the terminal's defaults.
    for (const k of ['name', 'user']) {
      const v = form.elements[k].value.trim();
      if (v) body[k] = v;
    }
    if (form.elements.password.value) body.password = form.elements.password.value;
    $('#add-terminal-button').disabled = true;
    note.classList.remove('is-error');
    note.textContent = 'Adding…';
    try {
      const res = await api('/api/terminals', { method: 'POST', json: body });
      const answer = await res.json().catch(() => ({}));
      if (res.status === 201) {
        form.reset();
        note.textContent = 'Added ' + (body.name || body.host + ':' + (body.port || 12345)) + '.';
        loadTerminals();
        loadNodes();
      } else {
        note.classList.add('is-error');
        note.textContent = (res.status === 503 ? 'Not now: ' : 'Not added: ') + (answer.error || 'error ' + res.status);
      }
    } catch (e) {
      note.classList.add('is-error');
      note.textContent = state.csrf ? 'The console cannot be reached.' : '';
    } finally {
      $('#add-terminal-button').disabled = false;
    }
  }

  // ---- start

  document.addEventListener('DOMContentLoaded', async () => {
    $('#login-form').addEventListener('submit', login);
    $('#logout-button').addEventListener('click', logout);
    $('#live-stop').addEventListener('click', () => Live.stop('Stopped'));
    $('#search-form').addEventListener('submit', (ev) => { ev.preventDefault(); search(false); });
    $('#search-more').addEventListener('click', () => search(true));
    $('#board-filter').addEventListener('input', applyFilter);
    $('#add-terminal').addEventListener('submit', addTerminal);
    try {
      const res = await fetch('/api/session', { credentials: 'same-origin', cache: 'no-store' });
      if (res.ok) {
        state.csrf = (await res.json()).csrf;
        showApp();
        return;
      }
    } catch (e) { /* show the login */ }
    showLogin('');
  });
})();
