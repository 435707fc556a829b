import { onMounted, onUnmounted } from 'vue'
import { listenToEditor } from '../bridge/juce.js'
import { useShellStore } from '../stores/shell.js'

const STORE_ACTION_OF_EVENT = {
  appPropertiesUpdate: 'updateAppPropertiesFromJuce',
  statusUpdate: 'updateStatusFromJuce',
  parametersUpdate: 'updateParametersFromJuce',
  projectsUpdate: 'updateProjectsFromJuce',
  cachedPicturesUpdate: 'updateCachedPicturesFromJuce',
  cachedPicturesHDUpdate: 'updateCachedPicturesHDFromJuce',
  localPicturesUpdate: 'updateLocalPicturesFromJuce',
  displayToast: 'displayToast',
}

const LISTEN_AFTER_MS = 150
const CATCH_UP_AFTER_MS = 250

/** Wires the editor's events into the store and asks the editor to send the shell's documents. */
export function useEditorEvents(store) {
  const shell = useShellStore()
  const timers = []
  let stopListening = []

  onMounted(() => {
    timers.push(
      setTimeout(() => {
        stopListening = Object.entries(STORE_ACTION_OF_EVENT).map(([eventId, action]) =>
          listenToEditor(eventId, (payload) => store[action](payload)),
        )
      }, LISTEN_AFTER_MS),
      setTimeout(() => shell.requestShellDocuments(), CATCH_UP_AFTER_MS),
    )
  })

  onUnmounted(() => {
    timers.forEach(clearTimeout)
    stopListening.forEach((stop) => stop())
    stopListening = []
  })
}
