// The web view of combridge: the ports of GET /api/status with their byte
// rates, a monitor per port (WebSocket /api/ports/N/monitor), a terminal per
// port (xterm.js over WebSocket /api/ports/N/terminal), open and close, and
// the token when the server asks for one. What the server sends reaches the
// page through textContent and attributes only, never as markup, and any
// answer may be missing, late or malformed: the page then says so and keeps
// what it showed.
(function () {
  'use strict';

  // The table is at most this plus one answer's time old.
  const POLL_MS = 500;
  const REQUEST_TIMEOUT_MS = 5000;
  const RATE_WINDOW_MS = 60000;
  // Past this the oldest monitor lines go, so a busy port cannot fill the
  // browser's memory; while paused, chunks past HELD_MAX are counted only.
  const MONITOR_MAX_LINES = 2000;
  const HELD_MAX = 5000;
  const BYTES_PER_LINE = 16;
  const RECONNECT_MIN_MS = 1000;
  const RECONNECT_MAX_MS = 10000;
  const COLOURS = { to_device: '#0b5cad', to_client: '#b4460a' };

  const byId = (id) => document.getElementById(id);
  const encoder = new TextEncoder();

  // ---- small helpers -------------------------------------------------

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // A count the server gave, or null when it is not a usable number.
  function count(value) {
    return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
  }

  function text(value, fallback) {
    return typeof value === 'string' && value !== '' ? value : fallback;
  }

  function formatCount(value) {
    return value === null ? '-' : Math.round(value).toLocaleString('en-US');
  }

  function formatRate(bytesPerSecond) {
    if (bytesPerSecond >= 1e6) return (bytesPerSecond / 1e6).toFixed(1) + ' MB/s';
    if (bytesPerSecond >= 1e4) return (bytesPerSecond / 1e3).toFixed(0) + ' kB/s';
    if (bytesPerSecond >= 1e3) return (bytesPerSecond / 1e3).toFixed(1) + ' kB/s';
    return Math.round(bytesPerSecond) + ' B/s';
  }

  function formatSeconds(seconds) {
    if (seconds === null) return '-';
    const s = Math.floor(seconds);
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min ' + String(s % 60).padStart(2, '0') + ' s';
    if (s < 86400) return Math.floor(s / 3600) + ' h ' + String(Math.floor(s / 60) % 60).padStart(2, '0') + ' min';
    return Math.floor(s / 86400) + ' d ' + (Math.floor(s / 3600) % 24) + ' h';
  }

  function clockTime(date) {
    const pad = (n, width) => String(n).padStart(width, '0');
    return pad(date.getHours(), 2) + ':' + pad(date.getMinutes(), 2) + ':' + pad(date.getSeconds(), 2) + '.' +
      pad(date.getMilliseconds(), 3);
  }

  function describeLine(line) {
    if (!isObject(line)) return '-';
    const parity = text(line.parity, '?');
    const shortParity = { none: 'N', odd: 'O', even: 'E', mark: 'M', space: 'S' }[parity] || '?';
    const baud = count(line.baud);
    const bits = count(line.data_bits);
    let words = (baud === null ? '?' : baud) + ' ' + (bits === null ? '?' : bits) + shortParity +
      text(line.stop_bits, '?');
    const flow = text(line.flow, 'none');
    if (flow !== 'none') words += ', flow ' + flow;
    return words;
  }

  // The text of an error answer: the server's {"error": ...}, else its status.
  function answerError(result) {
    if (isObject(result.body) && typeof result.body.error === 'string') return result.body.error;
    return 'the server answered ' + result.status;
  }

  function webSocketUrl(path) {
    return (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + path;
  }

  // ---- requests and the token ----------------------------------------

  async function api(method, path, body) {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
    try {
      const response = await fetch(path, {
        method: method,
        body: body,
        signal: controller.signal,
        cache: 'no-store',
        credentials: 'same-origin',
        headers: body === undefined ? { Accept: 'application/json' } :
          { Accept: 'application/json', 'Content-Type': 'text/plain' },
      });
      const raw = await response.text();
      let parsed = null;
      try {
        parsed = raw ? JSON.parse(raw) : null;
      } catch (error) {
        parsed = null;
      }
      return { status: response.status, ok: response.ok, body: parsed };
    } catch (error) {
      const reason = error && error.name === 'AbortError' ? 'no answer within ' + REQUEST_TIMEOUT_MS / 1000 + ' s' :
        'the server cannot be reached';
      throw new Error(reason);
    } finally {
      clearTimeout(timer);
    }
  }

  // Every request that meets a 401 waits on the same question: the form is
  // shown once, and all of them go on when the login is through.
  let loginWaiting = null;
  let loginDone = null;

  function needLogin() {
    if (!loginWaiting) {
      loginWaiting = new Promise((resolve) => { loginDone = resolve; });
      const form = byId('login');
      byId('login-message').textContent = '';
      form.hidden = false;
      byId('login-token').focus();
    }
    return loginWaiting;
  }

  byId('login').addEventListener('submit', async (event) => {
    event.preventDefault();
    const input = byId('login-token');
    const message = byId('login-message');
    const submit = byId('login-submit');
    submit.disabled = true;
    message.textContent = '';
    try {
      const result = await api('POST', '/api/login', input.value);
      if (result.ok) {
        input.value = '';
        byId('login').hidden = true;
        const done = loginDone;
        loginWaiting = null;
        loginDone = null;
        done();
      } else if (result.status === 401) {
        message.textContent = 'That token was not accepted.';
        input.select();
      } else {
        message.textContent = answerError(result);
      }
    } catch (error) {
      message.textContent = 'Login failed: ' + error.message;
    } finally {
      submit.disabled = false;
    }
  });

  // A request that asks again once the token is given.
  async function apiWithLogin(method, path) {
    let result = await api(method, path);
    if (result.status === 401) {
      await needLogin();
      result = await api(method, path);
    }
    return result;
  }

  // ---- the status poll ----------------------------------------------

  function setConnection(state, words) {
    const node = byId('connection');
    node.dataset.state = state;
    node.textContent = words;
  }

  let pollTimer = null;
  let polling = false;
  let pollAgain = false;

  async function poll() {
    clearTimeout(pollTimer);
    pollTimer = null;
    polling = true;
    try {
      const result = await api('GET', '/api/status');
      if (result.status === 401) {
        setConnection('login', 'token needed');
        await needLogin();
        pollAgain = true;
      } else if (!result.ok) {
        setConnection('error', 'status: ' + answerError(result));
      } else if (!isObject(result.body)) {
        setConnection('error', 'status: not the JSON object expected');
      } else {
        show(result.body);
      }
    } catch (error) {
      setConnection('lost', 'status: ' + error.message);
    } finally {
      polling = false;
      if (pollAgain) {
        pollAgain = false;
        poll();
      } else {
        pollTimer = setTimeout(poll, POLL_MS);
      }
    }
  }

  function show(status) {
    try {
      render(status);
      setConnection('ok', 'updated ' + clockTime(new Date()).slice(0, 8));
    } catch (error) {
      // A fault of the page's own: say so, keep polling, and leave a trace
      // for whoever looks at the browser's console.
      setConnection('error', 'status not shown: ' + error.message);
      console.error('combridge: the status could not be shown', error);
    }
  }

  // After an open or a close: a fresh table now rather than at the next tick.
  function pollNow() {
    if (polling) {
      pollAgain = true;
    } else {
      poll();
    }
  }

  // ---- the table ----------------------------------------------------

  const rows = new Map();  // COM number -> the row's parts
  const rates = new Map();  // COM number -> its rate history

  function render(status) {
    byId('uptime').textContent = formatSeconds(count(status.uptime_s));
    const left = count(status.watchdog_s_left);
    byId('watchdog').textContent = left === null ? '-' : formatSeconds(left) + ' left';
    const controlPort = count(status.control_port);
    byId('control-port').textContent = controlPort === null ? '-' : String(controlPort);
    byId('lines-dropped').textContent =
      formatCount(isObject(status.console) ? count(status.console.lines_dropped) : null);

    const ports = (Array.isArray(status.ports) ? status.ports : [])
      .filter((port) => isObject(port) && Number.isInteger(port.com) && port.com >= 1 && port.com <= 255)
      .sort((a, b) => a.com - b.com);
    const listed = new Set();
    const now = performance.now();
    const body = byId('port-rows');
    let previous = null;
    for (const port of ports) {
      if (listed.has(port.com)) continue;
      listed.add(port.com);
      let row = rows.get(port.com);
      if (!row) {
        row = makeRow(port.com);
        rows.set(port.com, row);
      }
      updateRow(row, port, now);
      // Moved only when out of place, so a button under the pointer stays put.
      const wanted = previous ? previous.nextSibling : body.firstChild;
      if (wanted !== row.tr) body.insertBefore(row.tr, wanted);
      previous = row.tr;
    }
    for (const [com, row] of rows) {
      if (listed.has(com)) continue;
      row.tr.remove();
      rows.delete(com);
      rates.delete(com);
    }
    byId('no-ports').hidden = listed.size > 0;
    for (const pane of panes.values()) pane.setListed(listed.has(pane.com));
  }

  function makeRow(com) {
    const tr = element('tr');
    tr.dataset.com = String(com);
    const cell = (className) => {
      const td = element('td', className);
      tr.appendChild(td);
      return td;
    };
    const row = { com: com, tr: tr };
    cell('com').textContent = 'COM' + com;
    row.device = cell('device');
    const stateCell = cell('state-cell');
    row.state = stateCell.appendChild(element('span', 'state'));
    row.endReason = stateCell.appendChild(element('span', 'end-reason'));
    row.lastSerial = stateCell.appendChild(element('span', 'last-serial'));
    const portCell = cell('port-cell');
    row.tcpPort = portCell.appendChild(element('span', 'tcp-port'));
    row.protocol = portCell.appendChild(element('span', 'protocol'));
    const clientCell = cell('client-cell');
    row.client = clientCell.appendChild(element('span', 'client'));
    row.served = clientCell.appendChild(element('span', 'served'));
    row.line = cell('line');
    row.toDevice = cell('to-device number');
    row.toClient = cell('to-client number');
    const rateCell = cell('rate');
    row.canvas = rateCell.appendChild(element('canvas', 'sparkline'));
    row.canvas.width = 120;
    row.canvas.height = 28;
    row.rateText = rateCell.appendChild(element('span', 'rate-text'));
    const actions = cell('actions');
    row.open = actions.appendChild(element('button', 'open', 'Open'));
    row.close = actions.appendChild(element('button', 'close', 'Close'));
    row.monitor = actions.appendChild(element('button', 'monitor', 'Monitor'));
    row.terminal = actions.appendChild(element('button', 'terminal', 'Terminal'));
    row.message = actions.appendChild(element('span', 'row-message'));
    for (const button of [row.open, row.close, row.monitor, row.terminal]) button.type = 'button';
    row.open.addEventListener('click', () => portAction(row, 'open', row.open));
    row.close.addEventListener('click', () => portAction(row, 'close', row.close));
    row.monitor.addEventListener('click', () => openPane('monitor', com));
    row.terminal.addEventListener('click', () => openPane('terminal', com));
    return row;
  }

  function updateRow(row, port, now) {
    row.device.textContent = text(port.device, '-');
    row.device.title = port.configured === true ? 'named in the configuration' : '';
    const bridge = isObject(port.bridge) ? port.bridge : null;
    const state = bridge ? text(bridge.state, 'unknown') : 'no bridge';
    row.state.textContent = state;
    row.tr.dataset.state = bridge ? state : 'none';
    row.endReason.textContent = bridge && typeof bridge.end_reason === 'string' ? bridge.end_reason : '';
    const lastSerial = bridge ? count(bridge.last_serial_s) : null;
    row.lastSerial.textContent = lastSerial === null ? '' : 'serial data ' + lastSerial.toFixed(1) + ' s ago';

    const tcpPort = bridge ? count(bridge.tcp_port) : null;
    row.tcpPort.textContent = tcpPort === null ? '-' : String(tcpPort);
    row.protocol.textContent = bridge ? text(bridge.protocol, '') : '';

    const client = bridge && isObject(bridge.client) ? bridge.client : null;
    row.client.textContent = client ? text(client.address, '?') : '-';
    const since = client && typeof client.since === 'string' ? new Date(client.since) : null;
    row.client.title = since && !isNaN(since.getTime()) ? 'since ' + since.toLocaleString() : '';
    const served = bridge ? count(bridge.clients_served) : null;
    row.served.textContent = served === null ? '' : served + ' served';

    row.line.textContent = bridge ? describeLine(bridge.line) : '-';
    const toDevice = bridge ? count(bridge.bytes_to_device) : null;
    const toClient = bridge ? count(bridge.bytes_to_client) : null;
    row.toDevice.textContent = formatCount(toDevice);
    row.toDevice.dataset.bytes = toDevice === null ? '' : String(toDevice);
    row.toClient.textContent = formatCount(toClient);
    row.toClient.dataset.bytes = toClient === null ? '' : String(toClient);

    updateRate(row, toDevice, toClient, now);

    // Open only where the server says the slot is free: an open of a slot
    // still held would end the server. Close wherever a bridge holds it.
    row.open.hidden = port.can_open !== true;
    row.close.hidden = !(bridge && port.can_open === false);
  }

  // ---- rates ----------------------------------------------------------

  // Each reading adds the bytes per second since the one before; a counter
  // that went down belongs to a new bridge, whose count starts at zero.
  function updateRate(row, toDevice, toClient, now) {
    let history = rates.get(row.com);
    if (!history) {
      history = { last: null, points: [] };
      rates.set(row.com, history);
    }
    if (toDevice !== null && toClient !== null) {
      const last = history.last;
      if (last && now > last.t) {
        const seconds = (now - last.t) / 1000;
        const step = (current, before) => (current < before ? current : current - before) / seconds;
        history.points.push({ t: now, to_device: step(toDevice, last.toDevice), to_client: step(toClient, last.toClient) });
      }
      history.last = { t: now, toDevice: toDevice, toClient: toClient };
    } else {
      history.last = null;
    }
    while (history.points.length && history.points[0].t < now - RATE_WINDOW_MS) history.points.shift();

    const peak = { to_device: 0, to_client: 0, both: 0 };
    for (const point of history.points) {
      peak.to_device = Math.max(peak.to_device, point.to_device);
      peak.to_client = Math.max(peak.to_client, point.to_client);
      peak.both = Math.max(peak.both, point.to_device + point.to_client);
    }
    const latest = history.points.length ? history.points[history.points.length - 1] : null;
    row.canvas.dataset.peakToDevice = String(Math.round(peak.to_device));
    row.canvas.dataset.peakToClient = String(Math.round(peak.to_client));
    // The words count both directions together; the graph has one line each.
    row.rateText.textContent = latest ?
      'now ' + formatRate(latest.to_device + latest.to_client) + ', peak ' + formatRate(peak.both) : '';
    row.canvas.title = '\u2192 device peak ' + formatRate(peak.to_device) + ', \u2190 client peak ' +
      formatRate(peak.to_client) + ' (last minute)';
    drawSparkline(row.canvas, history.points, now, Math.max(peak.to_device, peak.to_client));
  }

  function drawSparkline(canvas, points, now, top) {
    const context = canvas.getContext('2d');
    if (!context) return;
    const width = canvas.width;
    const height = canvas.height;
    context.clearRect(0, 0, width, height);
    context.strokeStyle = '#d0d7de';
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(0, height - 0.5);
    context.lineTo(width, height - 0.5);
    context.stroke();
    if (points.length === 0) return;
    const scale = (height - 3) / Math.max(top, 1);
    const x = (t) => width - ((now - t) / RATE_WINDOW_MS) * width;
    for (const direction of ['to_device', 'to_client']) {
      context.strokeStyle = COLOURS[direction];
      context.lineWidth = 1.5;
      context.beginPath();
      points.forEach((point, index) => {
        const y = height - 1 - point[direction] * scale;
        if (index === 0) context.moveTo(x(point.t), y);
        else context.lineTo(x(point.t), y);
      });
      context.stroke();
    }
  }

  // ---- open and close -------------------------------------------------

  async function portAction(row, verb, button) {
    button.disabled = true;
    row.message.textContent = '';
    try {
      const result = await apiWithLogin('POST', '/api/ports/' + row.com + '/' + verb);
      if (!result.ok) row.message.textContent = verb + ': ' + answerError(result);
    } catch (error) {
      row.message.textContent = verb + ': ' + error.message;
    } finally {
      button.disabled = false;
      pollNow();
    }
  }

  // ---- panes ----------------------------------------------------------

  const panes = new Map();  // "monitor 5", "terminal 5" -> pane

  function openPane(kind, com) {
    const key = kind + ' ' + com;
    let pane = panes.get(key);
    if (!pane) {
      pane = kind === 'monitor' ? new MonitorPane(com) : new TerminalPane(com);
      panes.set(key, pane);
      pane.onClosed = () => panes.delete(key);
      pane.setListed(rows.has(com));
    }
    pane.article.scrollIntoView({ block: 'nearest' });
    pane.focus();
  }

  class Pane {
    constructor(templateId, kind, com) {
      this.com = com;
      this.article = byId(templateId).content.firstElementChild.cloneNode(true);
      this.article.id = kind + '-' + com;
      this.article.dataset.com = String(com);
      this.title = this.article.querySelector('.pane-title');
      this.titleText = 'COM' + com + ' ' + kind;
      this.title.textContent = this.titleText;
      this.statusNode = this.article.querySelector('.pane-status');
      this.article.querySelector('.close-pane').addEventListener('click', () => this.close());
      this.socket = null;
      this.closed = false;
      this.onClosed = null;
      byId('panes').appendChild(this.article);
    }

    setStatus(state, words) {
      this.statusNode.dataset.state = state;
      this.statusNode.textContent = words;
    }

    setListed(listed) {
      this.article.dataset.listed = String(listed);
      this.title.textContent = listed ? this.titleText : this.titleText + ' (no longer listed)';
    }

    focus() {}

    close() {
      this.closed = true;
      if (this.socket) this.socket.close();
      this.article.remove();
      if (this.onClosed) this.onClosed();
    }
  }

  function hexBytes(hex) {
    if (typeof hex !== 'string' || hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) return null;
    const bytes = new Uint8Array(hex.length / 2);
    for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(hex.substr(i * 2, 2), 16);
    return bytes;
  }

  class MonitorPane extends Pane {
    constructor(com) {
      super('monitor-template', 'monitor', com);
      this.lines = this.article.querySelector('.monitor-lines');
      this.heldNode = this.article.querySelector('.held');
      this.pauseButton = this.article.querySelector('.pause');
      this.paused = false;
      this.held = [];
      this.heldLost = 0;
      this.retryMs = RECONNECT_MIN_MS;
      this.retryTimer = null;
      this.pauseButton.addEventListener('click', () => this.setPaused(!this.paused));
      this.article.querySelector('.clear').addEventListener('click', () => this.lines.replaceChildren());
      this.article.dataset.paused = 'false';
      this.connect();
    }

    connect() {
      this.retryTimer = null;
      this.setStatus('connecting', 'connecting');
      let socket;
      try {
        socket = new WebSocket(webSocketUrl('/api/ports/' + this.com + '/monitor'));
      } catch (error) {
        this.setStatus('closed', 'cannot connect: ' + error.message);
        return;
      }
      this.socket = socket;
      socket.onopen = () => {
        this.retryMs = RECONNECT_MIN_MS;
        this.setStatus('open', 'watching');
      };
      socket.onmessage = (event) => {
        if (!this.closed) this.receive(event.data);
      };
      socket.onclose = () => {
        if (this.closed || this.socket !== socket) return;
        this.socket = null;
        // The server went away or restarts: try again, less often each time.
        this.setStatus('closed', 'disconnected, trying again in ' + Math.round(this.retryMs / 1000) + ' s');
        this.retryTimer = setTimeout(() => this.connect(), this.retryMs);
        this.retryMs = Math.min(this.retryMs * 2, RECONNECT_MAX_MS);
      };
    }

    close() {
      clearTimeout(this.retryTimer);
      super.close();
    }

    receive(data) {
      if (typeof data !== 'string') return;
      let message;
      try {
        message = JSON.parse(data);
      } catch (error) {
        this.notice('an unreadable message from the server', 'bad');
        return;
      }
      if (!isObject(message)) return;
      if (this.paused) {
        if (this.held.length < HELD_MAX) this.held.push(message);
        else this.heldLost += 1;
        this.showHeld();
        return;
      }
      this.show(message);
    }

    setPaused(paused) {
      this.paused = paused;
      this.article.dataset.paused = String(paused);
      this.pauseButton.textContent = paused ? 'Resume' : 'Pause';
      if (!paused) {
        const held = this.held;
        const lost = this.heldLost;
        this.held = [];
        this.heldLost = 0;
        for (const message of held) this.show(message);
        if (lost > 0) this.notice(lost + ' messages not kept while paused', 'missed');
      }
      this.showHeld();
    }

    showHeld() {
      this.heldNode.hidden = !this.paused;
      const total = this.held.length + this.heldLost;
      this.heldNode.dataset.count = String(total);
      this.heldNode.textContent = 'paused, ' + total + ' held';
    }

    show(message) {
      if (message.type === 'chunk') {
        const bytes = hexBytes(message.hex);
        const direction = message.dir === 'to_device' || message.dir === 'to_client' ? message.dir : null;
        if (bytes === null || direction === null) {
          this.notice('a chunk the page cannot read', 'bad');
          return;
        }
        const when = typeof message.t === 'number' ? new Date(message.t) : null;
        this.appendChunk(when && !isNaN(when.getTime()) ? clockTime(when) : '--:--:--.---', direction, bytes);
      } else if (message.type === 'missed') {
        const missed = count(message.count);
        this.notice((missed === null ? 'some' : missed) + ' chunks missed (the monitor fell behind)', 'missed');
      }
    }

    appendChunk(time, direction, bytes) {
      const follow = this.atBottom();
      const lineCount = Math.max(1, Math.ceil(bytes.length / BYTES_PER_LINE));
      for (let index = 0; index < lineCount; ++index) {
        const start = index * BYTES_PER_LINE;
        const piece = bytes.subarray(start, start + BYTES_PER_LINE);
        const line = element('div', 'line ' + (direction === 'to_device' ? 'to-device' : 'to-client'));
        line.dataset.dir = direction;
        line.appendChild(element('span', 'time', start === 0 ? time : ''));
        line.appendChild(element('span', 'dir', start === 0 ? (direction === 'to_device' ? '\u2192' : '\u2190') : ''));
        let hex = '';
        let printable = '';
        for (const byte of piece) {
          hex += byte.toString(16).padStart(2, '0') + ' ';
          printable += byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '.';
        }
        line.appendChild(element('span', 'hex', hex.trimEnd()));
        line.appendChild(element('span', 'text', printable));
        this.lines.appendChild(line);
      }
      this.trim(follow);
    }

    notice(words, kind) {
      const follow = this.atBottom();
      const line = element('div', 'notice ' + kind, words);
      this.lines.appendChild(line);
      this.trim(follow);
    }

    atBottom() {
      return this.lines.scrollHeight - this.lines.scrollTop - this.lines.clientHeight < 24;
    }

    trim(follow) {
      while (this.lines.childElementCount > MONITOR_MAX_LINES) this.lines.firstElementChild.remove();
      if (follow) this.lines.scrollTop = this.lines.scrollHeight;
    }
  }

  class TerminalPane extends Pane {
    constructor(com) {
      super('terminal-template', 'terminal', com);
      this.message = this.article.querySelector('.terminal-message');
      this.connectButton = this.article.querySelector('.connect');
      this.disconnectButton = this.article.querySelector('.disconnect');
      this.connectButton.addEventListener('click', () => this.connect());
      this.disconnectButton.addEventListener('click', () => {
        if (this.socket) this.socket.close();
      });
      this.terminal = null;
      if (typeof window.Terminal !== 'function') {
        this.showMessage('The terminal library did not load, so there is no terminal here.');
        this.setStatus('closed', 'no terminal');
        this.connectButton.hidden = true;
        this.disconnectButton.hidden = true;
        return;
      }
      this.terminal = new window.Terminal({
        cursorBlink: true,
        fontSize: 13,
        rows: 14,
        scrollback: 2000,
        theme: { background: '#1b1f24', foreground: '#e6edf3' },
      });
      this.fit = window.FitAddon && typeof window.FitAddon.FitAddon === 'function' ? new window.FitAddon.FitAddon() : null;
      if (this.fit) this.terminal.loadAddon(this.fit);
      this.terminal.open(this.article.querySelector('.terminal-screen'));
      this.refit();
      // What is typed goes to the device as UTF-8; xterm's binary input
      // (some mouse reports) is one byte per character.
      this.terminal.onData((data) => this.send(encoder.encode(data)));
      this.terminal.onBinary((data) => this.send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));
      this.connect();
    }

    refit() {
      if (!this.fit) return;
      try {
        this.fit.fit();
      } catch (error) {
        // Not laid out yet (a hidden pane): the next resize fits it.
      }
    }

    focus() {
      if (this.terminal) this.terminal.focus();
    }

    showMessage(words) {
      this.message.hidden = words === '';
      this.message.textContent = words;
    }

    connect() {
      if (this.socket || !this.terminal) return;
      this.showMessage('');
      this.article.dataset.refused = 'false';
      this.setStatus('connecting', 'connecting');
      this.connectButton.hidden = true;
      this.disconnectButton.hidden = false;
      let socket;
      try {
        socket = new WebSocket(webSocketUrl('/api/ports/' + this.com + '/terminal'));
      } catch (error) {
        this.ended('cannot connect: ' + error.message);
        return;
      }
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      socket.onopen = () => {
        this.setStatus('open', 'connected');
        this.terminal.focus();
      };
      socket.onmessage = (event) => {
        if (this.closed) return;
        if (event.data instanceof ArrayBuffer) {
          this.terminal.write(new Uint8Array(event.data));
          return;
        }
        let message = null;
        try {
          message = JSON.parse(event.data);
        } catch (error) {
          message = null;
        }
        if (isObject(message) && message.type === 'refused') {
          const why = text(message.message, 'no reason given');
          this.article.dataset.refused = 'true';
          this.showMessage('Refused: ' + why);
        }
      };
      socket.onclose = () => {
        if (this.socket !== socket) return;
        this.socket = null;
        if (this.closed) return;
        this.ended(this.article.dataset.refused === 'true' ? 'refused' : 'disconnected');
      };
    }

    ended(words) {
      this.setStatus('closed', words);
      this.connectButton.hidden = false;
      this.disconnectButton.hidden = true;
    }

    send(bytes) {
      if (this.socket && this.socket.readyState === WebSocket.OPEN) this.socket.send(bytes);
    }

    close() {
      super.close();
      if (this.terminal) this.terminal.dispose();
    }
  }

  window.addEventListener('resize', () => {
    for (const pane of panes.values()) {
      if (pane instanceof TerminalPane) pane.refit();
    }
  });

  poll();
})();
