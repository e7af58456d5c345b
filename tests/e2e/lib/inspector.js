// A client for WebKitGTK's remote inspector. With WEBKIT_INSPECTOR_HTTP_SERVER
// set, the web process of a window serves a target list over HTTP and the
// inspector protocol over a WebSocket; commands for the page are wrapped in
// Target.sendMessageToTarget. One connection per process: the page does not
// answer a second one after the first has gone.
'use strict';

const http = require('http');
const WebSocket = require('ws');
const { waitFor } = require('./installer');

function get(url) {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { timeout: 5000 }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { body += chunk; });
      res.on('end', () => resolve(body));
    });
    req.on('timeout', () => req.destroy(new Error('GET ' + url + ' timed out')));
    req.on('error', reject);
  });
}

// The inspector socket of the target whose address is exactly pageUrl, from
// the server's target list (an HTML table, one row per target); null while
// the list names no such target. The list may also hold other targets (the
// blank page a web view starts with, or a page whose web process is being
// replaced), so the socket is taken from the page's own row.
function socketOf(list, pageUrl) {
  const rows = list.split(/<tr>/).slice(1);
  for (const row of rows) {
    const url = /class="targeturl">([^<]*)</.exec(row);
    const socket = /(\/socket\/\d+\/\d+\/WebPage)/.exec(row);
    if (url && socket && url[1] === pageUrl) return socket[1];
  }
  return null;
}

class Inspector {
  // Connects to the inspector server at hostPort and attaches to the page
  // whose address is pageUrl.
  static async connect(hostPort, pageUrl, timeoutMs = 30000) {
    const socketPath = await waitFor('the inspector to list the page', async () => {
      try {
        return socketOf(await get('http://' + hostPort + '/'), pageUrl);
      } catch (err) {
        return null;
      }
    }, timeoutMs, 200);

    const inspector = new Inspector();
    inspector.ws = new WebSocket('ws://' + hostPort + socketPath);
    inspector.ws.on('message', (data) => inspector.onMessage(JSON.parse(data.toString())));
    inspector.ws.on('error', (err) => { inspector.error = err; });
    await waitFor('the inspector page target', () => inspector.error ? Promise.reject(inspector.error) : inspector.targetId,
      timeoutMs);
    return inspector;
  }

  constructor() {
    this.nextId = 1;
    this.pending = new Map();
    this.targetId = undefined;
  }

  onMessage(msg) {
    if (msg.method === 'Target.targetCreated' && msg.params.targetInfo.type === 'page') {
      this.targetId = msg.params.targetInfo.targetId;
    } else if (msg.method === 'Target.dispatchMessageFromTarget') {
      const inner = JSON.parse(msg.params.message);
      const waiter = this.pending.get(inner.id);
      if (waiter) {
        this.pending.delete(inner.id);
        if (inner.error) waiter.reject(new Error(JSON.stringify(inner.error)));
        else waiter.resolve(inner.result);
      }
    }
  }

  // Sends one command to the page and waits (bounded) for its answer.
  call(method, params = {}, timeoutMs = 15000) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(method + ': no answer within ' + timeoutMs + ' ms'));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (v) => { clearTimeout(timer); resolve(v); },
        reject: (e) => { clearTimeout(timer); reject(e); },
      });
      this.ws.send(JSON.stringify({
        id: 100000 + id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: this.targetId, message: JSON.stringify({ id, method, params }) },
      }));
    });
  }

  // Evaluates an expression in the page; the value comes back as JSON data.
  async evaluate(expression) {
    const { result, wasThrown } = await this.call('Runtime.evaluate', {
      expression: '(' + expression + ')',
      returnByValue: true,
    });
    if (wasThrown) throw new Error('page threw: ' + JSON.stringify(result));
    return result.value;
  }

  // The font WebKit uses first for the text of the first element matching
  // `selector`.
  async primaryFont(selector) {
    const { root } = await this.call('DOM.getDocument');
    const { nodeId } = await this.call('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error('no element matches ' + selector);
    const { primaryFont } = await this.call('CSS.getFontDataForNode', { nodeId });
    return primaryFont.displayName;
  }

  close() {
    if (this.ws) this.ws.terminate();
  }
}

module.exports = { Inspector, socketOf };
