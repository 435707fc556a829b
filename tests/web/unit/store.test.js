import { createPinia, setActivePinia } from 'pinia'
import { describe, expect, it, vi } from 'vitest'
import { setItems } from './bridgeMock.js'

vi.mock('../../../web/src/bridge/juce.js', async () => (await import('./bridgeMock.js')).bridgeMock)
const { useGlobalStore } = await import('../../../web/src/stores/global.js')

function freshStore(items = {}) {
  setItems(items)
  setActivePinia(createPinia())
  return useGlobalStore()
}

describe('initial documents', () => {
  it('parses the editor items and starts cachedPicturesHD empty', () => {
    const store = freshStore({
      appProperties: '{"versionText":"v1.0"}',
      status: '{"status":{"logged":true}}',
      parameters: '{"mode":2}',
      projects: 'null',
      cachedPictures: '{"a":"data:image/jpeg;base64,AA"}',
      localPictures: 'null',
    })
    expect(store.appProperties).toEqual({ versionText: 'v1.0' })
    expect(store.status).toEqual({ logged: true })
    expect(store.parameters).toEqual({ mode: 2 })
    expect(store.projectsData).toEqual({})
    expect(store.cachedPictures).toEqual({ a: 'data:image/jpeg;base64,AA' })
    expect(store.cachedPicturesHD).toEqual({})
    expect(store.localPicturesData).toEqual({})
  })

  it('gives an empty status for a status item without "status" and for missing items', () => {
    expect(freshStore({ status: '{"other":1}' }).status).toEqual({})
    const store = freshStore({})
    expect(store.status).toEqual({})
    expect(store.appProperties).toEqual({})
  })
})

const updates = [
  ['updateAppPropertiesFromJuce', 'appProperties'],
  ['updateParametersFromJuce', 'parameters'],
  ['updateProjectsFromJuce', 'projectsData'],
  ['updateCachedPicturesFromJuce', 'cachedPictures'],
  ['updateCachedPicturesHDFromJuce', 'cachedPicturesHD'],
  ['updateLocalPicturesFromJuce', 'localPicturesData'],
]

describe.each(updates)('%s', (action, field) => {
  it('replaces the field whole and ignores the same text twice, whatever happened in between', () => {
    const store = freshStore({})
    store[action]('{"a":1,"b":{"c":2}}')
    const first = store[field]
    expect(first).toEqual({ a: 1, b: { c: 2 } })
    store[action]('{"a":1,"b":{"c":2}}')
    expect(store[field]).toBe(first)
    store[field] = { changed: true }
    store[action]('{"a":1,"b":{"c":2}}')
    expect(store[field]).toEqual({ changed: true })
  })

  it.each(['null', 'false', '0', '""'])('turns the payload %s into an empty object', (text) => {
    const store = freshStore({})
    store[action]('{"a":1}')
    store[action](text)
    expect(store[field]).toEqual({})
  })

  it('keeps the field on a payload that is not JSON, and remembers that text', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const store = freshStore({})
    store[action]('{"a":1}')
    store[action]('{not json')
    expect(store[field]).toEqual({ a: 1 })
    store[field] = { b: 2 }
    store[action]('{not json')
    expect(store[field]).toEqual({ b: 2 })
    // Only the settings report their parse errors.
    expect(error).toHaveBeenCalledTimes(action === 'updateAppPropertiesFromJuce' ? 1 : 0)
  })
})

it('applies the first event of a kind even when it equals the initialisation item', () => {
  const store = freshStore({ parameters: '{"mode":2}' })
  store.parameters = { mode: 1 }
  store.updateParametersFromJuce('{"mode":2}')
  expect(store.parameters).toEqual({ mode: 2 })
})

describe('updateStatusFromJuce', () => {
  it.each([
    ['a document without "status"', '{"other":true}'],
    ['a null "status"', '{"status":null}'],
    ['a false "status"', '{"status":false}'],
    ['the payload null', 'null'],
  ])('changes nothing for %s', (_case, text) => {
    const store = freshStore({ status: '{"status":{"logged":true}}' })
    store.updateStatusFromJuce(text)
    expect(store.status).toEqual({ logged: true })
  })

  it('takes the member "status"', () => {
    const store = freshStore({})
    store.updateStatusFromJuce('{"status":{"logged":true,"internet":false}}')
    expect(store.status).toEqual({ logged: true, internet: false })
  })
})

describe('getters', () => {
  it.each([
    // mode, status, pictures, canChangeMode
    [1, { fromAnotherAccount: true, logged: true }, {}, false],
    [1, { logged: false }, {}, true],
    [1, { logged: true }, { a: 'x' }, true],
    [2, { logged: true }, {}, true],
    [2, { logged: true }, { a: 'x' }, false],
    [2, { logged: false }, {}, false],
    [2, { logged: true, fromAnotherAccount: true }, {}, false],
    [3, { logged: false }, { a: 'x' }, true],
  ])('canChangeMode in mode %s with %o and pictures %o is %s', (mode, status, pictures, expected) => {
    const store = freshStore({})
    store.$patch({ parameters: { mode }, status, cachedPictures: pictures })
    expect(store.canChangeMode).toBe(expected)
  })

  it.each([
    [{ internet: true, logged: true }, false],
    [{ internet: true, logged: true, fromAnotherAccount: false }, false],
    [{ internet: true, logged: true, fromAnotherAccount: true }, true],
    [{ internet: false, logged: true }, true],
    [{ internet: true, logged: false }, true],
    [{}, true],
  ])('isReadOnly with %o is %s', (status, expected) => {
    const store = freshStore({})
    store.$patch({ status })
    expect(store.isReadOnly).toBe(expected)
  })

  it('isLocalLanConnected follows status.localLanConnected', () => {
    const store = freshStore({ status: '{"status":{"localLanConnected":true}}' })
    expect(store.isLocalLanConnected).toBe(true)
    store.updateStatusFromJuce('{"status":{"localLanConnected":false}}')
    expect(store.isLocalLanConnected).toBe(false)
  })
})

describe('toasts', () => {
  it('builds records with an id from the time and a random number, "error" without a type', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123)
    vi.spyOn(Math, 'random').mockReturnValue(0.42)
    const store = freshStore({})
    store.displayToast('{"message":"A new picture has been received","type":"success"}')
    store.displayToast('{"message":"An error occured"}')
    expect(store.toasts).toEqual([
      { message: 'A new picture has been received', id: 't1700000000123-42', type: 'success', duration: 3500 },
      { message: 'An error occured', id: 't1700000000123-42', type: 'error', duration: 3500 },
    ])
    // Same millisecond, same random number: one id, and toastConsumed removes both.
    store.toastConsumed('t1700000000123-42')
    expect(store.toasts).toEqual([])
  })

  it('shows the same toast twice and drops text that is no toast', () => {
    const store = freshStore({})
    store.displayToast('{"message":"x","type":"info"}')
    store.displayToast('{"message":"x","type":"info"}')
    store.displayToast('not json')
    store.displayToast('null')
    expect(store.toasts.map((toast) => toast.message)).toEqual(['x', 'x'])
  })

  it('toastConsumed leaves other toasts in place', () => {
    const store = freshStore({})
    const now = vi.spyOn(Date, 'now')
    for (const [time, message] of [
      [1, 'a'],
      [2, 'b'],
      [3, 'c'],
    ]) {
      now.mockReturnValue(time)
      store.displayToast(JSON.stringify({ message }))
    }
    store.toastConsumed(store.toasts[1].id)
    expect(store.toasts.map((toast) => toast.message)).toEqual(['a', 'c'])
  })
})

it('toggles the two dialog flags', () => {
  const store = freshStore({})
  store.toggleLoginPopup()
  store.toggleSettingsPopup()
  store.toggleSettingsPopup()
  expect([store.showLoginPopup, store.showSettingsPopup]).toEqual([true, false])
})
