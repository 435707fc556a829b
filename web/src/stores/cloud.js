import { defineStore } from 'pinia'
import * as nativeApi from '../bridge/nativeApi.js'

/** The cloud view's requests to the plug-in; the documents come back as the editor's events. */
export const useCloudStore = defineStore('cloud', () => {
  function requestProjects() {
    nativeApi.sendProjects()
  }

  /** Selects a project ("" for none). */
  function selectProject(id) {
    nativeApi.setSelectedProjectId(id)
  }

  /** Selects a version ("" for none). */
  function selectVersion(id) {
    nativeApi.setSelectedVersionId(id)
  }

  /** Selects a track ("" for none). */
  function selectTrack(id) {
    nativeApi.setSelectedTrackId(id)
  }

  /** Resolves true once the service has made the project. */
  async function createProject(title) {
    return (await nativeApi.createProject(title)) === true
  }

  /** Resolves true once the service has made the track. */
  async function createTrack(title) {
    return (await nativeApi.createTrack(title)) === true
  }

  function editDescription(pictureId, text) {
    nativeApi.editPictureDescription(pictureId, text)
  }

  /** Asks for a picture's full-size version; the plug-in ignores a download already under way. */
  function requestFullSize(pictureId) {
    nativeApi.downloadPicture(pictureId)
  }

  function openInFullscreen(pictureId) {
    nativeApi.openInFullscreen(pictureId)
  }

  /** Opens the picture's address on the service in the system's browser. */
  function openOnService(address) {
    nativeApi.openToExternal(address)
  }

  return {
    requestProjects,
    selectProject,
    selectVersion,
    selectTrack,
    createProject,
    createTrack,
    editDescription,
    requestFullSize,
    openInFullscreen,
    openOnService,
  }
})
