import { defineStore } from 'pinia'
import * as nativeApi from '../bridge/nativeApi.js'
import { useGlobalStore } from './global.js'

/** The local view's requests to the plug-in; the pictures come back as the editor's events. */
export const useLocalPicturesStore = defineStore('localPictures', () => {
  const global = useGlobalStore()

  function requestPictures() {
    nativeApi.sendLocalPictures()
  }

  /** Renames the instance on the local network only (the refresh goes through a second title). */
  function announceTitle(title) {
    nativeApi.setLocalTrackTitle(title)
  }

  /** Renames the instance on the local network and on the service's channel. */
  function renameTrack(title) {
    nativeApi.setLocalTrackTitle(title)
    global.updatedLocalChannelTitle(title)
  }

  function addPicture(id, dataUrl) {
    nativeApi.addLocalPicture(id, dataUrl)
  }

  function editDescription(pictureId, text) {
    nativeApi.editLocalDescription(pictureId, text)
  }

  function deletePicture(pictureId) {
    nativeApi.deleteLocalPicture(pictureId)
  }

  function rotatePicture(pictureId, clockwise) {
    nativeApi.rotateLocalPicture(pictureId, clockwise)
  }

  function movePicture(pictureId, position) {
    nativeApi.moveLocalPictureToPosition(pictureId, position)
  }

  function openInFullscreen(pictureId) {
    nativeApi.openInFullscreen(pictureId)
  }

  /** Opens the picture's file through the system. */
  function openFile(localPath) {
    nativeApi.openToExternal(`file://${localPath}`)
  }

  return {
    requestPictures,
    announceTitle,
    renameTrack,
    addPicture,
    editDescription,
    deletePicture,
    rotatePicture,
    movePicture,
    openInFullscreen,
    openFile,
  }
})
