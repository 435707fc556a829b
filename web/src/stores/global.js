import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { Mode } from '../lib/constants.js'
import { asDocument, initialDocument, initialStatus, payloadGate } from './documents.js'
import { socketActions } from './socketActions.js'
import { toastRecord } from './toasts.js'

export const useGlobalStore = defineStore('global', () => {
  // Documents are replaced whole, never edited in place: shallow refs keep big picture maps cheap.
  const socket = shallowRef(null)
  const socketConnected = ref(false)
  const localChannel = shallowRef(null)
  const localInstanceChannel = shallowRef(null)
  const toasts = shallowRef([])
  const appProperties = shallowRef(initialDocument('appProperties'))
  const status = shallowRef(initialStatus())
  const parameters = shallowRef(initialDocument('parameters'))
  const projectsData = shallowRef(initialDocument('projects'))
  const cachedPictures = shallowRef(initialDocument('cachedPictures'))
  const cachedPicturesHD = shallowRef(initialDocument('cachedPicturesHD'))
  const localPicturesData = shallowRef(initialDocument('localPictures'))
  const showLoginPopup = ref(false)
  const showSettingsPopup = ref(false)

  const mode = computed(() => Number(parameters.value.mode))

  const canChangeMode = computed(() => {
    if (status.value.fromAnotherAccount === true) return false
    if (mode.value === Mode.Local && Object.keys(cachedPictures.value).length > 0) return false
    if (mode.value === Mode.Local && status.value.logged !== true) return false
    return true
  })
  const isReadOnly = computed(
    () => !(status.value.internet === true && status.value.logged === true && status.value.fromAnotherAccount !== true),
  )
  const isLocalOnlineConnected = computed(() => socketConnected.value === true && !!localChannel.value)
  const isLocalLanConnected = computed(() => status.value.localLanConnected === true)

  const accept = payloadGate()
  const replacer = (kind, field) => (text) => accept(kind, text, (value) => (field.value = asDocument(value)))

  function updateAppPropertiesFromJuce(text) {
    accept(
      'appProperties',
      text,
      (value) => (appProperties.value = asDocument(value)),
      (error) => console.error('appPropertiesUpdate is not JSON:', error),
    )
  }
  function updateStatusFromJuce(text) {
    accept('status', text, (value) => {
      if (value && value.status) status.value = value.status
    })
  }
  const updateParametersFromJuce = replacer('parameters', parameters)
  const updateProjectsFromJuce = replacer('projects', projectsData)
  const updateCachedPicturesFromJuce = replacer('cachedPictures', cachedPictures)
  const updateCachedPicturesHDFromJuce = replacer('cachedPicturesHD', cachedPicturesHD)
  const updateLocalPicturesFromJuce = replacer('localPictures', localPicturesData)

  function displayToast(text) {
    const record = toastRecord(text)
    if (record) toasts.value = [...toasts.value, record]
  }
  function toastConsumed(id) {
    toasts.value = toasts.value.filter((toast) => toast.id !== id)
  }

  function toggleLoginPopup() {
    showLoginPopup.value = !showLoginPopup.value
  }
  function toggleSettingsPopup() {
    showSettingsPopup.value = !showSettingsPopup.value
  }

  const { connectSocket, disconnectSocket, updatedLocalChannelTitle } = socketActions({
    socket,
    socketConnected,
    localChannel,
    localInstanceChannel,
    status,
    appProperties,
    parameters,
  })

  return {
    socket,
    socketConnected,
    localChannel,
    localInstanceChannel,
    toasts,
    appProperties,
    status,
    parameters,
    projectsData,
    cachedPictures,
    cachedPicturesHD,
    localPicturesData,
    showLoginPopup,
    showSettingsPopup,
    mode,
    canChangeMode,
    isReadOnly,
    isLocalOnlineConnected,
    isLocalLanConnected,
    updateAppPropertiesFromJuce,
    updateStatusFromJuce,
    updateParametersFromJuce,
    updateProjectsFromJuce,
    updateCachedPicturesFromJuce,
    updateCachedPicturesHDFromJuce,
    updateLocalPicturesFromJuce,
    displayToast,
    toastConsumed,
    toggleLoginPopup,
    toggleSettingsPopup,
    connectSocket,
    disconnectSocket,
    updatedLocalChannelTitle,
  }
})
