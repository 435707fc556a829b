'use strict';

// The tests' side door, under /_control: set the service's answers and read what it received.
// Nothing here is part of the service that the plug-in and its page talk to.
const { clone } = require('./service');

const CONTROL_PREFIX = '/_control';

function json(status, value) {
  return { status, json: value };
}

// A canned answer replaces (or delays) the service's own for matching requests.
//   { method: "GET" | "*", path: "/api/v1/me" (exact, or a prefix ending in "*"),
//     status?: number, body?: text, contentType?: text, delayMs?: number, drop?: bool, hang?: bool,
//     stallAfterBytes?: number, closeAfterBytes?: number, trickle?: {bytes, everyMs}, times?: number }
// Without "status", "drop" and "hang" the request is only delayed, then answered as usual. The
// last three need a "status": they shape how its body goes out (see server.js).
class CannedAnswers {
  constructor() {
    this.list = [];
  }

  add(answer) {
    if (typeof answer.path !== 'string') throw new Error('an answer needs a "path"');
    this.list.push({ method: '*', times: Infinity, ...answer });
  }

  take(method, pathname) {
    const index = this.list.findIndex(
      (a) =>
        (a.method === '*' || a.method === method) &&
        (a.path.endsWith('*') ? pathname.startsWith(a.path.slice(0, -1)) : a.path === pathname),
    );
    if (index < 0) return undefined;
    const answer = this.list[index];
    if (--answer.times <= 0) this.list.splice(index, 1);
    return answer;
  }

  clear() {
    this.list = [];
  }
}

class Control {
  constructor({ state, answers, log, phoenix, info }) {
    Object.assign(this, { state, answers, log, phoenix, info });
  }

  handles(pathname) {
    return pathname === CONTROL_PREFIX || pathname.startsWith(`${CONTROL_PREFIX}/`);
  }

  handle(method, pathname, url, bodyBytes, headers) {
    const path = pathname.slice(CONTROL_PREFIX.length);
    const text = () => bodyBytes.toString('utf8');
    const parsed = () => JSON.parse(text() || 'null');
    let match;

    if (method === 'GET' && path === '/info') return json(200, this.info());
    if (method === 'POST' && path === '/reset') {
      this.state.reset();
      this.answers.clear();
      this.log.length = 0;
      this.phoenix.reset();
      return json(200, {});
    }

    if (method === 'GET' && path === '/requests') return json(200, this.log);
    if (method === 'DELETE' && path === '/requests') {
      this.log.length = 0;
      return json(200, {});
    }

    if (method === 'POST' && path === '/answers') {
      const body = parsed();
      for (const answer of Array.isArray(body) ? body : [body]) this.answers.add(answer);
      return json(200, {});
    }
    if (method === 'DELETE' && path === '/answers') {
      this.answers.clear();
      return json(200, {});
    }

    if (method === 'GET' && path === '/projects') return json(200, this.state.projects);
    if (method === 'PUT' && path === '/projects') {
      this.state.projects = parsed();
      return json(200, {});
    }
    if (method === 'PUT' && path === '/hidden-projects') {
      this.state.hiddenProjects = new Set(parsed());
      return json(200, {});
    }

    // { "token": text, "me": the whole answer to /me for that token }
    if (method === 'POST' && path === '/users') {
      const { token, me } = parsed();
      this.state.users.set(token, clone(me));
      return json(200, {});
    }
    if (method === 'DELETE' && (match = /^\/users\/(.+)$/.exec(path))) {
      this.state.users.delete(decodeURIComponent(match[1]));
      return json(200, {});
    }

    // Raw bytes: /files/<name> for items' download URLs, /pushed/<name> for announced pictures.
    if (method === 'PUT' && (match = /^\/(files|pushed)\/([^/]+)$/.exec(path))) {
      const store = match[1] === 'files' ? this.state.files : this.state.pushedFiles;
      store.set(decodeURIComponent(match[2]), {
        bytes: Buffer.from(bodyBytes),
        contentType: headers['content-type'] || 'application/octet-stream',
      });
      return json(200, {});
    }

    if (method === 'PUT' && path === '/plugin-version') {
      this.state.pluginVersion = parsed();
      return json(200, {});
    }

    if (method === 'GET' && path === '/qr') return json(200, [...this.state.qrRequests.values()]);
    // { "request_id"?, "token"? (the short code), "jwt"?, "me"? }; without an id, the latest request.
    if (method === 'POST' && path === '/qr/confirm') {
      const entry = this.state.confirmQrRequest(parsed() || {});
      return entry ? json(200, entry) : json(404, { error: 'no such sign-in request' });
    }

    if (method === 'GET' && path === '/channels') return json(200, this.phoenix.channels());
    if (method === 'GET' && path === '/socket-frames') return json(200, this.phoenix.received);
    // { "topic", "event", "payload" }
    if (method === 'POST' && path === '/push') {
      const { topic, event, payload } = parsed();
      return json(200, { delivered: this.phoenix.push(topic, event, payload) });
    }

    return json(404, { error: `no control call ${method} ${path}` });
  }
}

module.exports = { Control, CannedAnswers, CONTROL_PREFIX };
