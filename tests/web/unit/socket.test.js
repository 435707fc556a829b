import { createPinia, setActivePinia } from 'pinia'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { bridgeMock, setItems } from './bridgeMock.js'

// A recording stand-in for the Phoenix client: the protocol itself is exercised in the browser tests.
const sockets = []
class FakeChannel {
  constructor(socket, topic, params) {
    Object.assign(this, { socket, topic, params, handlers: {}, joined: 0, left: 0, pushes: [] })
  }
  join() {
    this.joined++
  }
  leave() {
    this.left++
  }
  on(event, handler) {
    this.handlers[event] = handler
  }
  push(event, payload) {
    this.pushes.push([event, payload])
  }
}
class FakeSocket {
  constructor(url, options) {
    Object.assign(this, { url, options, callbacks: { open: [], close: [], error: [] }, channels: [], connects: 0, connected: false })
    sockets.push(this)
  }
  onOpen(fn) {
    this.callbacks.open.push(fn)
  }
  onClose(fn) {
    this.callbacks.close.push(fn)
  }
  onError(fn) {
    this.callbacks.error.push(fn)
  }
  isConnected() {
    return this.connected
  }
  connect() {
    this.connects++
  }
  disconnect() {
    this.disconnected = true
  }
  remove(channel) {
    this.channels = this.channels.filter((c) => c !== channel)
  }
  channel(topic, params) {
    const channel = new FakeChannel(this, topic, params)
    this.channels.push(channel)
    return channel
  }
  open() {
    this.connected = true
    this.callbacks.open.forEach((fn) => fn())
  }
}

vi.mock('phoenix', () => ({ Socket: FakeSocket }))
vi.mock('../../../web/src/bridge/juce.js', async () => (await import('./bridgeMock.js')).bridgeMock)
const { useGlobalStore } = await import('../../../web/src/stores/global.js')
const { reconnectAfterMs } = await import('../../../web/src/services/serviceSocket.js')

function store({ logged = true, token = 'tok', accountId = 'acc', uniqueId = 12345, title = 'Drums' } = {}) {
  setItems({
    appProperties: JSON.stringify({ userToken: token, wsUrl: 'wss://service.example/socket' }),
    status: JSON.stringify({ status: { logged, userAccountId: accountId } }),
    parameters: JSON.stringify({ mode: 2, uniqueId, localTrackTitle: title }),
  })
  setActivePinia(createPinia())
  return useGlobalStore()
}

beforeEach(() => {
  sockets.length = 0
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

describe('reconnection delays', () => {
  it.each([
    [1, 1000],
    [2, 5000],
    [3, 10000],
    [6, 25000],
    [7, 50000],
    [11, 1000000],
    [12, 2000000],
    [13, 30000],
    [49, 30000],
    [50, 30000],
    [500, 30000],
  ])('try %s waits %s ms', (tries, delay) => {
    expect(reconnectAfterMs(tries)).toBe(delay)
  })
})

describe('connectSocket', () => {
  it.each([
    ['signed out', { logged: false }],
    ['without a token', { token: '' }],
  ])('makes no socket %s', (_case, options) => {
    store(options).connectSocket()
    expect(sockets).toHaveLength(0)
  })

  it('opens one socket with the token and joins both channels on every open', () => {
    const global = store()
    global.connectSocket()
    global.connectSocket()
    expect(sockets).toHaveLength(1)
    const [socket] = sockets
    expect(socket.url).toBe('wss://service.example/socket')
    expect(socket.options.params).toEqual({ token: 'tok' })
    expect(socket.options.reconnectAfterMs).toBe(reconnectAfterMs)
    expect(socket.connects).toBe(2)

    socket.open()
    expect(global.isLocalOnlineConnected).toBe(true)
    expect(socket.channels.map((c) => [c.topic, c.params, c.joined])).toEqual([
      ['local:acc', { presence: true, instance_id: 12345, title: 'Drums' }, 1],
      ['local_instance:acc_12345', undefined, 1],
    ])

    const [oldLocal, oldInstance] = socket.channels
    socket.open()
    expect(oldLocal.left + oldInstance.left).toBe(2)
    expect(socket.channels).toHaveLength(2)
    expect(socket.channels).not.toContain(oldLocal)
  })

  it('hands "new_picture" unchanged to onlineLocalPictureReceived', () => {
    const global = store()
    global.connectSocket()
    sockets[0].open()
    const message = { url: 'https://service.example/p/1.jpg', description: null }
    sockets[0].channels[1].handlers.new_picture(message)
    expect(bridgeMock.callNative).toHaveBeenCalledWith('onlineLocalPictureReceived', message)
  })

  it.each([
    ['unique id 0', { uniqueId: 0 }],
    ['no account id', { accountId: '' }],
  ])('joins nothing with %s, and stays offline', (_case, options) => {
    const global = store(options)
    global.connectSocket()
    sockets[0].open()
    expect(sockets[0].channels).toHaveLength(0)
    expect(global.socketConnected).toBe(true)
    expect(global.isLocalOnlineConnected).toBe(false)
  })

  it('uses "Track" for an empty title', () => {
    const global = store({ title: '' })
    global.connectSocket()
    sockets[0].open()
    expect(sockets[0].channels[0].params.title).toBe('Track')
  })

  it('only reconnects an existing socket once signed out', () => {
    const global = store()
    global.connectSocket()
    global.updateStatusFromJuce(JSON.stringify({ status: { logged: false } }))
    global.connectSocket()
    expect(sockets).toHaveLength(1)
    expect(sockets[0].connects).toBe(2)
  })
})

describe('disconnectSocket and updatedLocalChannelTitle', () => {
  it('leaves both channels and drops the socket', () => {
    const global = store()
    global.connectSocket()
    sockets[0].open()
    const channels = [...sockets[0].channels]
    global.disconnectSocket()
    expect(channels.map((c) => c.left)).toEqual([1, 1])
    expect(sockets[0].disconnected).toBe(true)
    expect([global.socket, global.localChannel, global.localInstanceChannel, global.isLocalOnlineConnected]).toEqual([
      null,
      null,
      null,
      false,
    ])
    // A late close of the old socket changes nothing any more.
    global.disconnectSocket()
    expect(sockets).toHaveLength(1)
  })

  it('pushes "update_track" on the local channel', () => {
    const global = store()
    global.connectSocket()
    sockets[0].open()
    global.updatedLocalChannelTitle('Vocals')
    expect(sockets[0].channels[0].pushes).toEqual([['update_track', { title: 'Vocals' }]])
  })

  it('connects first when there is no channel, and pushes nothing yet', () => {
    const global = store()
    global.updatedLocalChannelTitle('Vocals')
    expect(sockets).toHaveLength(1)
    expect(sockets[0].connects).toBe(1)
    expect(sockets[0].channels).toHaveLength(0)
  })
})
