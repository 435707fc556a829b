import { onlineLocalPictureReceived } from '../bridge/nativeApi.js'
import { createServiceSocket, localInstanceTopic, localJoinParams, localTopic } from '../services/serviceSocket.js'

const isSet = (value) => value !== undefined && value !== null && value !== '' && value !== 0

/** The store's socket actions over its socket fields and documents (all refs). */
export function socketActions({ socket, socketConnected, localChannel, localInstanceChannel, status, appProperties, parameters }) {
  function dropChannel(channelRef) {
    const channel = channelRef.value
    if (!channel) return
    channel.leave()
    socket.value?.remove(channel)
    channelRef.value = null
  }

  function joinChannels(current) {
    const accountId = status.value.userAccountId
    const uniqueId = parameters.value.uniqueId
    if (!isSet(accountId) || !isSet(uniqueId)) return
    // Channels of an earlier connection would rejoin by themselves and push the new ones out.
    dropChannel(localChannel)
    dropChannel(localInstanceChannel)

    const local = current.channel(localTopic(accountId), localJoinParams(uniqueId, parameters.value.localTrackTitle))
    localChannel.value = local
    local.join()

    const instance = current.channel(localInstanceTopic(accountId, uniqueId))
    instance.on('new_picture', (message) => onlineLocalPictureReceived(message))
    localInstanceChannel.value = instance
    instance.join()
  }

  function connectSocket() {
    const token = appProperties.value.userToken
    if (status.value.logged === true && token && !socket.value) {
      const current = createServiceSocket(appProperties.value.wsUrl, token)
      socket.value = current
      current.onOpen(() => {
        if (socket.value !== current) return
        socketConnected.value = true
        joinChannels(current)
      })
      current.onClose(() => {
        console.log('close')
        if (socket.value === current) socketConnected.value = false
      })
      current.onError((error) => console.log('error', error))
    }
    if (socket.value && !socket.value.isConnected()) socket.value.connect()
  }

  function disconnectSocket() {
    const current = socket.value
    if (!current) return
    dropChannel(localChannel)
    dropChannel(localInstanceChannel)
    socket.value = null
    socketConnected.value = false
    current.disconnect()
  }

  function updatedLocalChannelTitle(title) {
    if (!socketConnected.value || !localChannel.value) connectSocket()
    localChannel.value?.push('update_track', { title })
  }

  return { connectSocket, disconnectSocket, updatedLocalChannelTitle }
}
