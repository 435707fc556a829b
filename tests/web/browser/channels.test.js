import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { startPhoenixServer, until } from './support/phoenixServer.js'
import { pageSuite } from './support/suite.js'

const env = pageSuite()
let service
before(async () => (service = await startPhoenixServer()))
after(() => service.close())

const LOCAL = 'local:acc-7'
const INSTANCE = 'local_instance:acc-7_24680'

/** The local view, signed in, connected to the test service with both channels joined. */
async function connectedPage(parameters = {}) {
  const before = service.connections.length
  const page = await env.open({
    appProperties: { userToken: 'token-1', wsUrl: service.url },
    status: { logged: true, userAccountId: 'acc-7', userEmail: 'ada@example.com', localLanConnected: true },
    parameters: { mode: 2, uniqueId: 24680, localTrackTitle: 'Drums', ...parameters },
  })
  await page.started()
  await until(() => service.connections.length === before + 1)
  const connection = service.connections.at(-1)
  await until(() => connection.joinRefs[LOCAL] && connection.joinRefs[INSTANCE])
  return { page, connection }
}

const indicator = (page) => page.page.getByRole('button', { name: /^Local network:/ })
const onlineText = (up) => `Local network: connected, Internet sync: ${up ? 'connected' : 'not connected'}`

describe('service channels', () => {
  it('opens the socket with the token and joins both channels of the instance', async () => {
    const { page, connection } = await connectedPage()
    assert.equal(connection.url.searchParams.get('token'), 'token-1')
    assert.equal(connection.url.searchParams.get('vsn'), '2.0.0')
    const joins = connection.received.filter((m) => m[3] === 'phx_join').map((m) => [m[2], m[4]])
    assert.deepEqual(joins, [
      [LOCAL, { presence: true, instance_id: 24680, title: 'Drums' }],
      [INSTANCE, {}],
    ])
    await page.page.waitForFunction((text) => document.querySelector(`[aria-label="${text}"]`), onlineText(true))
    await page.screenshot('local-connected')
  })

  it('hands "new_picture" unchanged to the plug-in, and drops a push of an old join', async () => {
    const { page } = await connectedPage()
    const message = { url: 'http://127.0.0.1:9/pictures/p-1.jpg', format: 'jpeg', description: 'From the phone', id: 'p-1' }
    service.push(INSTANCE, 'new_picture', message, 'stale')
    service.push(INSTANCE, 'new_picture', message)
    await page.waitForCall('onlineLocalPictureReceived')
    assert.deepEqual(await page.params('onlineLocalPictureReceived'), [[message]])
  })

  it('pushes a new track title on the local channel', async () => {
    const { page, connection } = await connectedPage()
    await page.page.locator('#local-track-title').fill('Drums room')
    await page.tick(1000)
    await until(() => connection.received.some((m) => m[3] === 'update_track'))
    const push = connection.received.find((m) => m[3] === 'update_track')
    assert.deepEqual([push[2], push[4]], [LOCAL, { title: 'Drums room' }])
    assert.deepEqual(await page.params('setLocalTrackTitle'), [['Drums room']])
  })

  it('reconnects one second after losing the service and joins again', async () => {
    const { page } = await connectedPage()
    const count = service.connections.length
    service.dropConnections()
    await page.page.waitForFunction((text) => document.querySelector(`[aria-label="${text}"]`), onlineText(false))
    await page.tick(999)
    assert.equal(service.connections.length, count)
    await page.tick(1)
    await until(() => service.connections.length === count + 1)
    const again = service.connections.at(-1)
    await until(() => again.joinRefs[LOCAL] && again.joinRefs[INSTANCE])
    await page.page.waitForFunction((text) => document.querySelector(`[aria-label="${text}"]`), onlineText(true))
    const message = { url: 'http://127.0.0.1:9/p-2.jpg' }
    service.push(INSTANCE, 'new_picture', message)
    await page.waitForCall('onlineLocalPictureReceived')
    assert.deepEqual(await page.params('onlineLocalPictureReceived'), [[message]])
  })

  for (const [how, change] of [
    ['signing out', (page) => page.emit('statusUpdate', { status: { logged: false, localLanConnected: true } })],
    ['an empty token', (page) => page.emit('appPropertiesUpdate', { userToken: '', wsUrl: service.url })],
    ['leaving local mode', (page) => page.emit('parametersUpdate', { mode: 1 })],
  ]) {
    it(`closes the socket on ${how}`, async () => {
      const { page, connection } = await connectedPage()
      await change(page)
      // The client closes once its send buffer is done, which it checks on timers.
      await until(async () => {
        await page.tick(200)
        return connection.closed
      })
      await page.tick(5000)
      assert.equal(service.connections.at(-1), connection, 'no new connection')
    })
  }

  it('keeps the socket of the first token when a new token arrives', async () => {
    const { page, connection } = await connectedPage()
    const count = service.connections.length
    await page.emit('appPropertiesUpdate', { userToken: 'token-2', wsUrl: service.url })
    await page.tick(5000)
    assert.equal(service.connections.length, count)
    assert.equal(connection.closed, false)
  })

  it('joins no channel while the instance has no number, and shows the service as not connected', async () => {
    const before = service.connections.length
    const page = await env.open({
      appProperties: { userToken: 'token-1', wsUrl: service.url },
      status: { logged: true, userAccountId: 'acc-7', localLanConnected: true },
      parameters: { mode: 2, uniqueId: 0 },
    })
    await page.started()
    await until(() => service.connections.length === before + 1)
    await page.tick(100)
    assert.deepEqual(
      service.connections.at(-1).received.filter((m) => m[3] === 'phx_join'),
      [],
    )
    assert.equal(await indicator(page).getAttribute('aria-label'), onlineText(false))
  })
})
