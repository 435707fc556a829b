import { defineStore } from 'pinia'
import * as nativeApi from '../bridge/nativeApi.js'
import { MAKER_SITE_URL, PLUGIN_DOWNLOAD_URL } from '../lib/constants.js'

/** The shell's requests to the plug-in: catching up, the mode, the window, the maker's site. */
export const useShellStore = defineStore('shell', () => {
  /** Asks the editor for the settings, the status and the parameters, in this order. */
  function requestShellDocuments() {
    nativeApi.sendAppProperties()
    nativeApi.sendStatus()
    nativeApi.sendParameters()
  }

  /** Asks the plug-in for another mode (1 cloud, 2 local); the page follows the next parameters. */
  function changeMode(mode) {
    nativeApi.toggleMode(mode)
  }

  function syncProjects() {
    nativeApi.syncProjects()
  }

  function resizeWindow(width, height) {
    nativeApi.resizeEditor(width, height)
  }

  function openMakerSite() {
    nativeApi.openToExternal(MAKER_SITE_URL)
  }

  function openDownloadPage() {
    nativeApi.openToExternal(PLUGIN_DOWNLOAD_URL)
  }

  return { requestShellDocuments, changeMode, syncProjects, resizeWindow, openMakerSite, openDownloadPage }
})
