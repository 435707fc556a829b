'use strict';

// Checks that the fake answers as the plug-in and its page rely on, so that a wrong fake cannot
// make the plug-in's tests pass.
const test = require('node:test');
const assert = require('node:assert');
const WebSocket = require('ws');
const { startFakeService } = require('../server');

let service;
let base;

test.before(async () => {
  service = await startFakeService();
  base = service.info().baseUrl;
});
test.after(() => service.close());
test.beforeEach(() => fetch(`${base}/_control/reset`, { method: 'POST' }));

const bearer = (token) => ({ Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' });
const control = (path, method = 'GET', body) =>
  fetch(`${base}/_control${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());

test('REST calls need the bearer token and answer with the documented shapes', async () => {
  assert.strictEqual((await fetch(`${base}/check`)).status, 200);
  assert.strictEqual((await fetch(`${base}/api/v1/me`, { headers: bearer('nope') })).status, 401);
  const me = await (await fetch(`${base}/api/v1/me`, { headers: bearer('valid-token') })).json();
  assert.deepStrictEqual(Object.keys(me.user).sort(), ['account_id', 'email', 'id']);
  assert.strictEqual((await fetch(`${base}/api/v1/projects`, { headers: { Authorization: '' } })).status, 401);

  const created = await fetch(`${base}/api/v1/projects/`, {
    method: 'POST',
    headers: bearer('valid-token'),
    body: JSON.stringify({ project: { title: 'Album' } }),
  });
  assert.strictEqual(created.status, 201);
  const project = await created.json();
  const versionId = Object.keys(project.versions)[0];
  const track = await (
    await fetch(`${base}/api/v1/tracks/`, {
      method: 'POST',
      headers: bearer('valid-token'),
      body: JSON.stringify({ version_id: versionId, track: { title: 'Drums' } }),
    })
  ).json();
  assert.strictEqual(track.title, 'Drums');

  const listed = await (await fetch(`${base}/api/v1/projects`, { headers: bearer('valid-token') })).json();
  assert.strictEqual(listed.projects[project.id].versions[versionId].tracks[track.id].title, 'Drums');

  await control('/hidden-projects', 'PUT', [project.id]);
  const hidden = await (await fetch(`${base}/api/v1/projects`, { headers: bearer('valid-token') })).json();
  assert.deepStrictEqual(hidden.projects, {});
  assert.strictEqual((await fetch(`${base}/api/v1/projects/${project.id}`, { headers: bearer('valid-token') })).status, 200);
  assert.strictEqual((await fetch(`${base}/api/v1/projects/unknown`, { headers: bearer('valid-token') })).status, 404);
});

test('a picture description is changed with PUT and answered with 201 and the item', async () => {
  await control('/projects', 'PUT', {
    projects: { p: { id: 'p', versions: { v: { id: 'v', tracks: { t: { id: 't', items: { i: { id: 'i', type: 'picture' } } } } } } } },
  });
  const answer = await fetch(`${base}/api/v1/pictures/i`, {
    method: 'PUT',
    headers: bearer('valid-token'),
    body: JSON.stringify({ project_id: 'p', track_id: 't', picture: { description: 'Take 2' } }),
  });
  assert.strictEqual(answer.status, 201);
  assert.deepStrictEqual(await answer.json(), { id: 'i', type: 'picture', description: 'Take 2' });
});

test("canned answers replace, delay or drop the service's own, and requests are recorded", async () => {
  await control('/answers', 'POST', { method: 'GET', path: '/api/v1/me', status: 500, body: 'not json', times: 1 });
  const first = await fetch(`${base}/api/v1/me`, { headers: bearer('valid-token') });
  assert.strictEqual(first.status, 500);
  assert.strictEqual(await first.text(), 'not json');
  assert.strictEqual((await fetch(`${base}/api/v1/me`, { headers: bearer('valid-token') })).status, 200);

  await control('/answers', 'POST', { method: 'GET', path: '/check', delayMs: 300, times: 1 });
  const order = [];
  const delayed = fetch(`${base}/check`).then((r) => order.push(`delayed ${r.status}`));
  await fetch(`${base}/api/plugin-version?os=linux`).then((r) => order.push(`prompt ${r.status}`));
  await delayed;
  assert.deepStrictEqual(order, ['prompt 200', 'delayed 200']);

  await control('/answers', 'POST', { path: '/check', drop: true });
  await assert.rejects(fetch(`${base}/check`));

  const log = await control('/requests');
  assert.strictEqual(log[0].headers.authorization, 'Bearer valid-token');
  assert.deepStrictEqual(
    log.map((r) => r.path),
    ['/api/v1/me', '/api/v1/me', '/check', '/api/plugin-version', '/check'],
  );
  assert.deepStrictEqual(log[3].query, { os: 'linux' });
});

test('pushed pictures need the bearer token; item files do not', async () => {
  await fetch(`${base}/_control/pushed/a.jpg`, { method: 'PUT', body: Buffer.from([1, 2, 3]), headers: { 'Content-Type': 'image/jpeg' } });
  assert.strictEqual((await fetch(`${base}/pushed/a.jpg`)).status, 401);
  const bytes = Buffer.from(await (await fetch(`${base}/pushed/a.jpg`, { headers: bearer('valid-token') })).arrayBuffer());
  assert.deepStrictEqual([...bytes], [1, 2, 3]);
  const sample = await fetch(`${base}/files/sample.png`);
  assert.strictEqual(sample.headers.get('content-type'), 'image/png');
});

test('the QR sign-in issues a token only after the confirmation, and that token signs in', async () => {
  const generated = await (await fetch(`${base}/qrtoken/generate`, { method: 'POST', body: JSON.stringify({ request_id: 'r1' }) })).json();
  assert.ok(Buffer.from(generated.qrcode, 'base64').subarray(1, 4).toString() === 'PNG');
  const poll = () =>
    fetch(`${base}/qrtoken/validated`, { method: 'POST', body: JSON.stringify({ request_id: 'r1', token: generated.token }) }).then((r) =>
      r.json(),
    );
  assert.strictEqual((await poll()).jwt, undefined);
  const confirmed = await control('/qr/confirm', 'POST', {});
  assert.strictEqual((await poll()).jwt, confirmed.jwt);
  assert.strictEqual((await fetch(`${base}/api/v1/me`, { headers: bearer(confirmed.jwt) })).status, 200);
});

test('the channel socket speaks the V2 protocol and pushes "new_picture" to joined channels', async () => {
  const { wsUrl } = service.info();
  const refused = new WebSocket(`${wsUrl}/websocket?vsn=2.0.0&token=wrong`);
  await new Promise((resolve) => refused.on('error', resolve));

  const ws = new WebSocket(`${wsUrl}/websocket?vsn=2.0.0&token=valid-token`);
  const frames = [];
  const next = () => new Promise((resolve) => ws.once('message', (data) => resolve(JSON.parse(data))));
  await new Promise((resolve) => ws.on('open', resolve));
  ws.on('message', (data) => frames.push(JSON.parse(data)));

  ws.send(JSON.stringify([null, '1', 'phoenix', 'heartbeat', {}]));
  assert.deepStrictEqual(await next(), [null, '1', 'phoenix', 'phx_reply', { status: 'ok', response: {} }]);
  ws.send(JSON.stringify(['2', '2', 'local_instance:account-1_12345', 'phx_join', {}]));
  assert.deepStrictEqual((await next()).slice(0, 4), ['2', '2', 'local_instance:account-1_12345', 'phx_reply']);

  const pushed = next();
  const { delivered } = await control('/push', 'POST', {
    topic: 'local_instance:account-1_12345',
    event: 'new_picture',
    payload: { url: 'x' },
  });
  assert.strictEqual(delivered, 1);
  assert.deepStrictEqual(await pushed, ['2', null, 'local_instance:account-1_12345', 'new_picture', { url: 'x' }]);
  assert.deepStrictEqual(
    (await control('/channels')).map((c) => c.topic),
    ['local_instance:account-1_12345'],
  );
  ws.close();
});

test('failure modes: a request that is never answered, a body that stalls, closes early or trickles', async () => {
  const http = require('node:http');
  // Resolves with what arrived: the status (0 when no header came), the body bytes and how it ended.
  const get = (path, giveUpMs) =>
    new Promise((resolve) => {
      const chunks = [];
      let status = 0;
      const request = http.get(`${base}${path}`, (response) => {
        status = response.statusCode;
        response.on('data', (chunk) => chunks.push(chunk));
        response.on('end', () => resolve({ status, body: Buffer.concat(chunks).toString(), ended: 'end' }));
        response.on('error', () => resolve({ status, body: Buffer.concat(chunks).toString(), ended: 'closed' }));
        response.on('aborted', () => resolve({ status, body: Buffer.concat(chunks).toString(), ended: 'closed' }));
      });
      request.on('error', () => resolve({ status, body: Buffer.concat(chunks).toString(), ended: 'closed' }));
      setTimeout(() => {
        resolve({ status, body: Buffer.concat(chunks).toString(), ended: 'waiting' });
        request.destroy();
      }, giveUpMs);
    });

  await control('/answers', 'POST', [
    { path: '/api/v1/me', hang: true, times: 1 },
    { path: '/files/stall', status: 200, body: 'abcdefgh', stallAfterBytes: 3, times: 1 },
    { path: '/files/close', status: 200, body: 'abcdefgh', closeAfterBytes: 5, times: 1 },
    { path: '/files/trickle', status: 200, body: 'abcdefgh', trickle: { bytes: 2, everyMs: 20 }, times: 1 },
  ]);
  assert.deepStrictEqual(await get('/api/v1/me', 500), { status: 0, body: '', ended: 'waiting' });
  assert.deepStrictEqual(await get('/files/stall', 500), { status: 200, body: 'abc', ended: 'waiting' });
  const closed = await get('/files/close', 2000);
  assert.deepStrictEqual([closed.body, closed.ended], ['abcde', 'closed']);
  assert.deepStrictEqual(await get('/files/trickle', 5000), { status: 200, body: 'abcdefgh', ended: 'end' });
  assert.deepStrictEqual(
    (await control('/requests')).map((r) => r.path),
    ['/api/v1/me', '/files/stall', '/files/close', '/files/trickle'],
  );
});
