// A Phoenix Channels test double on loopback, speaking the V2 JSON protocol:
// every message is [join_ref, ref, topic, event, payload].
import { WebSocketServer } from './deps.js'

export async function startPhoenixServer() {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0, path: '/socket/websocket' })
  await new Promise((resolve) => server.once('listening', resolve))
  const connections = []

  server.on('connection', (socket, request) => {
    const connection = { socket, url: new URL(request.url, 'http://127.0.0.1'), received: [], closed: false, joinRefs: {} }
    connections.push(connection)
    socket.on('close', () => (connection.closed = true))
    socket.on('message', (data) => {
      const message = JSON.parse(String(data))
      connection.received.push(message)
      const [joinRef, ref, topic, event] = message
      if (event === 'phx_join') connection.joinRefs[topic] = joinRef
      if (event === 'phx_leave') delete connection.joinRefs[topic]
      socket.send(JSON.stringify([joinRef, ref, topic, 'phx_reply', { status: 'ok', response: {} }]))
    })
  })

  return {
    url: `ws://127.0.0.1:${server.address().port}/socket`,
    connections,
    /** The joins received on all connections, as [topic, payload]. */
    joins() {
      return connections.flatMap((c) => c.received.filter((m) => m[3] === 'phx_join').map((m) => [m[2], m[4]]))
    },
    /** Pushes an event to the page on the open connection where the topic is joined. */
    push(topic, event, payload, joinRef) {
      const connection = connections.findLast((c) => !c.closed && c.joinRefs[topic])
      connection.socket.send(JSON.stringify([joinRef ?? connection.joinRefs[topic], null, topic, event, payload]))
    },
    dropConnections() {
      connections.filter((c) => !c.closed).forEach((c) => c.socket.terminate())
    },
    close() {
      connections.forEach((c) => c.socket.terminate())
      return new Promise((resolve) => server.close(resolve))
    },
  }
}

/** Waits until `condition` holds, checking every 10 ms, for at most `limit` ms. */
export async function until(condition, limit = 5000) {
  const end = Date.now() + limit
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`condition not met within ${limit} ms: ${condition}`)
    await new Promise((resolve) => setTimeout(resolve, 10))
  }
}
