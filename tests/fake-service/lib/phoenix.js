'use strict';

// The service's channel socket: Phoenix Channels, serializer version 2.0.0, whose frames are JSON
// arrays [join_ref, ref, topic, event, payload].
const { WebSocketServer } = require('ws');

const SOCKET_PATH = '/socket/websocket';

class PhoenixSocketServer {
  // accepts(token) decides whether a connection's "token" parameter is let in.
  constructor({ accepts, record }) {
    this.accepts = accepts;
    this.record = record;
    this.wss = new WebSocketServer({ noServer: true });
    this.connections = new Set();
    this.received = [];
  }

  handlesPath(pathname) {
    return pathname === SOCKET_PATH;
  }

  handleUpgrade(request, socket, head, url) {
    const token = url.searchParams.get('token') || '';
    const vsn = url.searchParams.get('vsn') || '';
    this.record({
      method: 'WEBSOCKET',
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: request.headers,
      body: '',
    });

    if (vsn !== '2.0.0' || !this.accepts(token)) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }

    this.wss.handleUpgrade(request, socket, head, (ws) => this.attach(ws, token));
  }

  attach(ws, token) {
    const connection = { ws, token, joined: new Map() };
    this.connections.add(connection);
    ws.on('close', () => this.connections.delete(connection));
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let frame;
      try {
        frame = JSON.parse(data.toString('utf8'));
      } catch {
        return;
      }
      if (!Array.isArray(frame) || frame.length !== 5) return;
      this.onFrame(connection, frame);
    });
  }

  onFrame(connection, [joinRef, ref, topic, event, payload]) {
    this.received.push({ joinRef, ref, topic, event, payload });
    const reply = (response = {}) => connection.ws.send(JSON.stringify([joinRef, ref, topic, 'phx_reply', { status: 'ok', response }]));

    if (topic === 'phoenix' && event === 'heartbeat') return reply();

    if (event === 'phx_join') {
      connection.joined.set(topic, { joinRef, params: payload });
      return reply();
    }
    if (event === 'phx_leave') {
      connection.joined.delete(topic);
      return reply();
    }
    // Any other event on a joined channel ("update_track", for instance) is taken and acknowledged.
    if (connection.joined.has(topic)) reply();
  }

  // Sends an event to every connection that has joined the topic; returns how many got it.
  push(topic, event, payload) {
    let delivered = 0;
    for (const connection of this.connections) {
      const joined = connection.joined.get(topic);
      if (!joined) continue;
      connection.ws.send(JSON.stringify([joined.joinRef, null, topic, event, payload]));
      delivered++;
    }
    return delivered;
  }

  channels() {
    const list = [];
    for (const connection of this.connections)
      for (const [topic, { params }] of connection.joined) list.push({ topic, params, token: connection.token });
    return list;
  }

  reset() {
    this.received = [];
  }

  close() {
    for (const connection of this.connections) connection.ws.terminate();
    this.wss.close();
  }
}

module.exports = { PhoenixSocketServer, SOCKET_PATH };
