import assert from 'node:assert/strict'
import { createRequire } from 'node:module'
import { after, before, describe, it } from 'node:test'
import { pageSuite } from './support/suite.js'

const require = createRequire(import.meta.url)
const { startFakeService } = require('../../fake-service/server.js')

const env = pageSuite()

describe('sign-in against the fake service', () => {
  let service
  before(async () => {
    service = await startFakeService()
  })
  after(async () => {
    await service?.close()
  })

  const control = async (path, body) => {
    const response = await fetch(`${service.info().baseUrl}/_control${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    assert.equal(response.status, 200, `${path} answered ${response.status}`)
    return response.json()
  }

  it('ends in one loginWithToken with the token the service issued once the phone confirms', async () => {
    const { baseUrl, wsUrl } = service.info()
    const page = await env.open({ appProperties: { baseUrl, wsUrl } })
    await page.started()

    await page.page.getByRole('button', { name: 'login' }).click()
    const pending = await until(async () => (await control('/qr')).find((entry) => entry.token))
    await page.page.locator('#loginModal').getByTestId('login-code').filter({ hasText: pending.token }).waitFor()

    // Polls before the confirmation are answered "pending" and sign nobody in.
    await page.tick(2000)
    await page.tick(2000)
    assert.deepEqual(await page.params('loginWithToken'), [])

    const confirmed = await control('/qr/confirm', { request_id: pending.request_id })
    assert.match(confirmed.jwt, /^jwt-/)
    await until(async () => {
      await page.tick(2000)
      return (await page.params('loginWithToken')).length > 0
    })
    await page.tick(6000)
    assert.deepEqual(await page.params('loginWithToken'), [[confirmed.jwt]])
  })
})

async function until(condition, limit = 10000) {
  const end = Date.now() + limit
  for (;;) {
    const value = await condition()
    if (value) return value
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((resolve) => setTimeout(resolve, 50))
  }
}
