import { mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { bridgeMock, setItems } from './bridgeMock.js'

vi.mock('../../../web/src/bridge/juce.js', async () => (await import('./bridgeMock.js')).bridgeMock)
const { useGlobalStore } = await import('../../../web/src/stores/global.js')
const LocalTrack = (await import('../../../web/src/components/local/LocalTrack.vue')).default
const LocalPictures = (await import('../../../web/src/components/local/Pictures.vue')).default
const SettingsNumber = (await import('../../../web/src/components/settings/SettingsNumber.vue')).default
const SettingsFolder = (await import('../../../web/src/components/settings/SettingsFolder.vue')).default
const CreatePanel = (await import('../../../web/src/components/cloud/CreatePanel.vue')).default

const mounted = []
function mountWith(component, { items = {}, props = {} } = {}) {
  setItems(items)
  const pinia = createPinia()
  setActivePinia(pinia)
  const wrapper = mount(component, { props, global: { plugins: [pinia] }, attachTo: document.body })
  mounted.push(wrapper)
  return { wrapper, store: useGlobalStore() }
}
const sent = (name) => bridgeMock.callNative.mock.calls.filter(([n]) => n === name).map(([, ...args]) => args)

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  vi.useRealTimers()
})

describe('track title', () => {
  const items = { parameters: JSON.stringify({ mode: 2, localTrackTitle: 'Bass' }) }

  it('sends the typed title once, 1000 ms after the last keystroke', async () => {
    const { wrapper, store } = mountWith(LocalTrack, { items })
    const channelTitle = vi.spyOn(store, 'updatedLocalChannelTitle').mockImplementation(() => {})
    const input = wrapper.get('input#local-track-title')
    await input.setValue('Bas')
    vi.advanceTimersByTime(600)
    await input.setValue('Bass 2')
    vi.advanceTimersByTime(999)
    expect(sent('setLocalTrackTitle')).toEqual([])
    vi.advanceTimersByTime(1)
    expect(sent('setLocalTrackTitle')).toEqual([['Bass 2']])
    expect(channelTitle).toHaveBeenCalledExactlyOnceWith('Bass 2')
  })

  it('drops a pending change when it unmounts', async () => {
    const { wrapper } = mountWith(LocalTrack, { items })
    await wrapper.get('input#local-track-title').setValue('Keys')
    wrapper.unmount()
    mounted.length = 0
    vi.advanceTimersByTime(5000)
    expect(sent('setLocalTrackTitle')).toEqual([])
  })

  it('follows a new title from the plug-in at once on the channel, and sends it back 1000 ms later', async () => {
    const { wrapper, store } = mountWith(LocalTrack, { items })
    const channelTitle = vi.spyOn(store, 'updatedLocalChannelTitle').mockImplementation(() => {})
    store.updateParametersFromJuce(JSON.stringify({ mode: 2, localTrackTitle: '' }))
    await nextTick()
    expect(wrapper.get('input#local-track-title').element.value).toBe('Track')
    expect(channelTitle).toHaveBeenCalledExactlyOnceWith('Track')
    vi.advanceTimersByTime(1000)
    expect(sent('setLocalTrackTitle')).toEqual([['Track']])
  })

  it('keeps typing that has not gone out over an older title from the plug-in', async () => {
    const { wrapper, store } = mountWith(LocalTrack, { items })
    vi.spyOn(store, 'updatedLocalChannelTitle').mockImplementation(() => {})
    const input = wrapper.get('input#local-track-title')
    await input.setValue('Bass guitar')
    store.updateParametersFromJuce(JSON.stringify({ mode: 2, localTrackTitle: 'Bass guita' }))
    await nextTick()
    expect(input.element.value).toBe('Bass guitar')
    vi.advanceTimersByTime(1000)
    expect(sent('setLocalTrackTitle')).toEqual([['Bass guitar']])
  })

  it('refreshes through another title and reconnects 100 ms later', async () => {
    const { wrapper, store } = mountWith(LocalTrack, { items })
    const connect = vi.spyOn(store, 'connectSocket').mockImplementation(() => {})
    await wrapper.get('button[aria-label="Refresh track title"]').trigger('click')
    expect(sent('setLocalTrackTitle')).toEqual([['Bass_']])
    vi.advanceTimersByTime(100)
    expect(sent('setLocalTrackTitle')).toEqual([['Bass_'], ['Bass']])
    expect(connect).toHaveBeenCalledTimes(1)
  })
})

describe('settings fields', () => {
  it.each([
    ['2268', '2268'],
    ['', '1134'],
    [undefined, '1134'],
    ['many', ''],
  ])('shows the stored value %j as %j', (stored, shown) => {
    const { wrapper } = mountWith(SettingsNumber, {
      items: { appProperties: JSON.stringify({ resizeMaxDimensionLocal: stored }) },
      props: { settingKey: 'resizeMaxDimensionLocal', label: 'Maximum height and width' },
    })
    expect(wrapper.get('input').element.value).toBe(shown)
  })

  it.each([
    ['2000', 2000],
    ['', ''],
  ])('sends the typed %j as %j once, 1000 ms after the last change', async (typed, value) => {
    const { wrapper } = mountWith(SettingsNumber, {
      items: { appProperties: JSON.stringify({ resizeMaxDimensionCloud: '1134' }) },
      props: { settingKey: 'resizeMaxDimensionCloud', label: 'Maximum height and width' },
    })
    const input = wrapper.get('input')
    for (const text of ['2', '20', '200', typed]) {
      await input.setValue(text)
      vi.advanceTimersByTime(300)
    }
    expect(sent('editAppProperty')).toEqual([])
    vi.advanceTimersByTime(700)
    expect(sent('editAppProperty')).toEqual([['resizeMaxDimensionCloud', value]])
  })

  it('sends an emptied folder as "" after 1000 ms', async () => {
    const { wrapper } = mountWith(SettingsFolder, { items: { appProperties: JSON.stringify({ localSaveFolder: '/music' }) } })
    await wrapper.get('input').setValue('')
    vi.advanceTimersByTime(1000)
    expect(sent('editAppProperty')).toEqual([['localSaveFolder', '']])
  })
})

describe('descriptions', () => {
  const pictures = {
    a: { id: 'a', position: 0, description: 'first', inserted_at: '2024-01-01T10:00:00Z', type: 'picture' },
    b: { id: 'b', position: 1, inserted_at: '2024-01-02T10:00:00Z', type: 'picture' },
  }
  const items = { parameters: JSON.stringify({ mode: 2 }), localPictures: JSON.stringify(pictures) }

  it('sends the edit for the picture it was typed on, never for the next one', async () => {
    const { wrapper } = mountWith(LocalPictures, { items })
    const area = wrapper.get('textarea')
    expect(area.element.value).toBe('first')
    await area.setValue('first, edited')
    await wrapper.get('button[aria-label="Next picture"]').trigger('click')
    expect(area.element.value).toBe('')
    vi.advanceTimersByTime(5000)
    expect(sent('editLocalDescription')).toEqual([['a', 'first, edited']])
  })

  it('sends the pending edit at once when typing moves on to another picture', async () => {
    const { wrapper } = mountWith(LocalPictures, { items })
    const area = wrapper.get('textarea')
    await area.setValue('one')
    await wrapper.get('button[aria-label="Next picture"]').trigger('click')
    await area.setValue('two')
    expect(sent('editLocalDescription')).toEqual([['a', 'one']])
    vi.advanceTimersByTime(1000)
    expect(sent('editLocalDescription')).toEqual([
      ['a', 'one'],
      ['b', 'two'],
    ])
  })

  it('takes a new record of the current picture, but not over typing still to be sent', async () => {
    const { wrapper, store } = mountWith(LocalPictures, { items })
    const area = wrapper.get('textarea')
    store.updateLocalPicturesFromJuce(JSON.stringify({ ...pictures, a: { ...pictures.a, description: 'from the plug-in' } }))
    await nextTick()
    expect(area.element.value).toBe('from the plug-in')
    await area.setValue('typing')
    store.updateLocalPicturesFromJuce(JSON.stringify({ ...pictures, c: { id: 'c', position: 2 } }))
    await nextTick()
    expect(area.element.value).toBe('typing')
  })
})

describe('creation panel', () => {
  const props = { heading: 'Create a new project', buttonText: ' Create project ', kind: 'project' }

  it('keeps the button disabled for a blank title and sends a trimmed one', async () => {
    const { wrapper } = mountWith(CreatePanel, { props })
    const input = wrapper.get('input')
    const button = wrapper.get('button')
    await input.setValue('   ')
    expect(button.element.disabled).toBe(true)
    await input.setValue('  Album  ')
    await button.trigger('click')
    expect(sent('createProject')).toEqual([['Album']])
  })

  it.each([
    ['project', 'createProject', 'createTrack'],
    ['track', 'createTrack', 'createProject'],
  ])('a %s panel calls %s only', async (kind, called, notCalled) => {
    const { wrapper } = mountWith(CreatePanel, { props: { ...props, kind } })
    await wrapper.get('input').setValue('Bass')
    await wrapper.get('button').trigger('click')
    expect(sent(called)).toEqual([['Bass']])
    expect(sent(notCalled)).toEqual([])
  })

  it.each([
    [true, ''],
    [false, 'Album'],
  ])('with the reply %s leaves %j in the input', async (reply, left) => {
    bridgeMock.callNative.mockResolvedValueOnce(reply)
    const { wrapper } = mountWith(CreatePanel, { props })
    await wrapper.get('input').setValue('Album')
    await wrapper.get('button').trigger('click')
    await vi.runAllTimersAsync()
    expect(wrapper.get('input').element.value).toBe(left)
  })
})
