import { beforeAll, describe, expect, it, vi } from 'vitest'

// JUCE's own front-end library on a stand-in for the editor's side of the web view.
const posted = []
let bridge
beforeAll(async () => {
  window.__JUCE__ = {
    postMessage: (text) => posted.push(JSON.parse(text)),
    initialisationData: {
      __juce__platform: ['linux'],
      __juce__functions: ['sendStatus'],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
      status: ['{"status":{"logged":true}}'],
    },
  }
  bridge = await import('../../../web/src/bridge/juce.js')
})

describe('bridge', () => {
  it('reads initialisation items, "{}" for a missing one', () => {
    expect(bridge.initialisationText('status')).toBe('{"status":{"logged":true}}')
    expect(bridge.initialisationText('cachedPicturesHD')).toBe('{}')
  })

  it('calls a native function through "__juce__invoke" and resolves with the editor\'s reply', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const reply = bridge.callNative('createProject', 'Album', 2)
    const invoke = posted.at(-1)
    expect(invoke).toEqual({
      eventId: '__juce__invoke',
      payload: { name: 'createProject', params: ['Album', 2], resultId: expect.any(Number) },
    })
    expect(warn).toHaveBeenCalledWith("Creating native function binding for 'createProject', which is unknown to the backend")
    window.__JUCE__.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: invoke.payload.resultId, result: true }))
    await expect(reply).resolves.toBe(true)
  })

  it('stops a listener although JUCE 8.0.6 removes none', () => {
    const handler = vi.fn()
    const stop = bridge.listenToEditor('statusUpdate', handler)
    window.__JUCE__.backend.emitByBackend('statusUpdate', JSON.stringify('{"status":{}}'))
    stop()
    window.__JUCE__.backend.emitByBackend('statusUpdate', JSON.stringify('{"status":{"logged":true}}'))
    expect(handler.mock.calls).toEqual([['{"status":{}}']])
  })
})
