// A stand-in for the editor's side of JUCE's bridge. It is installed before the page's script, so
// JUCE's own check_native_interop.js (bundled in the page) builds its backend on top of it: native
// calls arrive here as "__juce__invoke" messages and are recorded and answered, and the tests emit
// events through the backend exactly as the editor does.

export const NATIVE_FUNCTIONS = [
  'sendAppProperties',
  'sendStatus',
  'sendParameters',
  'sendProjects',
  'syncProjects',
  'sendLocalPictures',
  'loginWithToken',
  'logout',
  'toggleMode',
  'editAppProperty',
  'resizeEditor',
  'setSelectedProjectId',
  'setSelectedVersionId',
  'setSelectedTrackId',
  'createProject',
  'createTrack',
  'editPictureDescription',
  'setLocalTrackTitle',
  'editLocalDescription',
  'deleteLocalPicture',
  'rotateLocalPicture',
  'moveLocalPictureToPosition',
  'addLocalPicture',
  'onlineLocalPictureReceived',
  'downloadPicture',
  'openInFullscreen',
  'closeFullscreen',
  'openToExternal',
]

/** Runs in the page before any of its scripts. */
export function installFakeJuce({ items, functions, replies }) {
  const calls = []
  const data = {
    __juce__platform: ['linux'],
    __juce__functions: functions,
    __juce__registeredGlobalEventIds: [],
    __juce__sliders: [],
    __juce__toggles: [],
    __juce__comboBoxes: [],
  }
  for (const [name, text] of Object.entries(items)) data[name] = [text]
  window.__nativeCalls = calls
  window.__nativeReplies = replies
  window.__JUCE__ = {
    initialisationData: data,
    postMessage(message) {
      const { eventId, payload } = JSON.parse(message)
      if (eventId !== '__juce__invoke') return
      calls.push({ name: payload.name, params: payload.params, at: Date.now() })
      const result = payload.name in window.__nativeReplies ? window.__nativeReplies[payload.name] : true
      Promise.resolve().then(() =>
        window.__JUCE__.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: payload.resultId, result })),
      )
    },
  }
}
