#!/usr/bin/env node
'use strict';

// A stand-in for the maker's online service, for tests. Listens on a loopback port (a free one
// unless --port is given), prints "PORT=<n>" and, with --port-file <path>, writes the port there
// once it is ready to answer.
//
//   node server.js [--port N] [--port-file PATH] [--exit-with-stdin]
//
// --exit-with-stdin ends the service when its standard input closes, that is when the test process
// that started it is gone, however it ended.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { ServiceState, route } = require('./lib/service');
const { PhoenixSocketServer } = require('./lib/phoenix');
const { Control, CannedAnswers } = require('./lib/control');

function parseArguments(argv) {
  const options = { port: 0, portFile: undefined, host: '127.0.0.1', exitWithStdin: false };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--port') options.port = Number(argv[++i]);
    else if (argv[i] === '--port-file') options.portFile = argv[++i];
    else if (argv[i] === '--exit-with-stdin') options.exitWithStdin = true;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return options;
}

function startFakeService({ port = 0, host = '127.0.0.1' } = {}) {
  const state = new ServiceState();
  const answers = new CannedAnswers();
  const log = [];
  const record = (entry) => log.push({ ...entry, time: Date.now() });
  const phoenix = new PhoenixSocketServer({ accepts: (token) => state.users.has(token), record });
  const server = http.createServer();

  const info = () => {
    const { port: bound } = server.address();
    return { port: bound, baseUrl: `http://${host}:${bound}`, wsUrl: `ws://${host}:${bound}/socket` };
  };
  const control = new Control({ state, answers, log, phoenix, info });

  const send = (response, { status, json, bytes, contentType }) => {
    const payload = bytes !== undefined ? bytes : Buffer.from(typeof json === 'string' ? json : JSON.stringify(json));
    response.writeHead(status, {
      'Content-Type': bytes !== undefined ? contentType : 'application/json; charset=utf-8',
      'Content-Length': payload.length,
    });
    response.end(payload);
  };

  // The body's failure modes: its headers (with the whole length) go out at once, then
  //   stallAfterBytes: n   the first n bytes, then nothing more;
  //   closeAfterBytes: n   the first n bytes, then the connection is closed;
  //   trickle: {bytes, everyMs}   the body a few bytes at a time.
  const isSlow = (canned) => canned.stallAfterBytes !== undefined || canned.closeAfterBytes !== undefined || canned.trickle !== undefined;
  const sendSlowly = (request, response, { status, bytes, contentType }, canned) => {
    response.writeHead(status, { 'Content-Type': contentType, 'Content-Length': bytes.length });
    response.flushHeaders();
    if (canned.stallAfterBytes !== undefined) {
      if (canned.stallAfterBytes > 0) response.write(bytes.subarray(0, canned.stallAfterBytes));
      return;
    }
    if (canned.closeAfterBytes !== undefined) {
      response.write(bytes.subarray(0, canned.closeAfterBytes), () => request.socket.destroy());
      return;
    }
    const step = Math.max(1, Number(canned.trickle.bytes) || 1);
    let sent = 0;
    const timer = setInterval(
      () => {
        const chunk = bytes.subarray(sent, sent + step);
        sent += chunk.length;
        if (sent >= bytes.length) {
          clearInterval(timer);
          response.end(chunk);
        } else {
          response.write(chunk);
        }
      },
      Math.max(1, Number(canned.trickle.everyMs) || 100),
    );
    response.on('close', () => clearInterval(timer));
  };

  server.on('request', (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const url = new URL(request.url, 'http://fake.invalid');
      const bodyBytes = Buffer.concat(chunks);

      if (control.handles(url.pathname)) {
        let answer;
        try {
          answer = control.handle(request.method, url.pathname, url, bodyBytes, request.headers);
        } catch (error) {
          answer = { status: 400, json: { error: String(error.message || error) } };
        }
        return send(response, answer);
      }

      const body = bodyBytes.toString('utf8');
      record({ method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: request.headers, body });

      // The page calls the service from its own origin.
      response.setHeader('Access-Control-Allow-Origin', '*');
      if (request.method === 'OPTIONS') {
        response.writeHead(204, {
          'Access-Control-Allow-Methods': 'GET, POST, PUT, OPTIONS',
          'Access-Control-Allow-Headers': 'Content-Type, Authorization',
          'Access-Control-Max-Age': '600',
        });
        return response.end();
      }

      const canned = answers.take(request.method, url.pathname);
      const answerNow = () => {
        if (canned && canned.drop) return request.socket.destroy();
        // Accepted and read, never answered: the connection stays open until the client gives up.
        if (canned && canned.hang) return undefined;
        if (canned && canned.status !== undefined) {
          const answer = {
            status: canned.status,
            bytes: Buffer.from(canned.body === undefined ? '' : String(canned.body)),
            contentType: canned.contentType || 'application/json; charset=utf-8',
          };
          return isSlow(canned) ? sendSlowly(request, response, answer, canned) : send(response, answer);
        }
        const handler = route(request.method, url.pathname);
        send(response, handler ? handler(request, url, body, state) : { status: 404, json: { errors: { detail: 'Not Found' } } });
      };
      if (canned && canned.delayMs > 0) setTimeout(answerNow, canned.delayMs);
      else answerNow();
    });
  });

  server.on('upgrade', (request, socket, head) => {
    const url = new URL(request.url, 'http://fake.invalid');
    if (!phoenix.handlesPath(url.pathname)) return socket.destroy();
    phoenix.handleUpgrade(request, socket, head, url);
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      resolve({
        server,
        state,
        control,
        phoenix,
        info,
        close: () =>
          new Promise((done) => {
            phoenix.close();
            server.closeAllConnections();
            server.close(() => done());
          }),
      });
    });
  });
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const service = await startFakeService(options);
  const { port } = service.info();

  if (options.portFile) {
    // Written whole under another name first, so that a reader never sees half a number.
    const temporary = path.join(path.dirname(options.portFile), `.${path.basename(options.portFile)}.${process.pid}`);
    fs.writeFileSync(temporary, `${port}\n`);
    fs.renameSync(temporary, options.portFile);
  }
  process.stdout.write(`PORT=${port}\n`);

  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.exitWithStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('error', stop);
    process.stdin.resume();
  }
}

if (require.main === module) {
  main().catch((error) => {
    process.stderr.write(`fake service: ${error.stack || error}\n`);
    process.exit(1);
  });
}

module.exports = { startFakeService };
