import { defineStore } from 'pinia'
import * as nativeApi from '../bridge/nativeApi.js'

/** Changes of the user settings; the page shows them once the editor sends the settings back. */
export const useSettingsStore = defineStore('settings', () => {
  /** Stores a setting: true and false become "1" and "0", numbers their decimal text. */
  function editSetting(key, value) {
    nativeApi.editAppProperty(key, value)
  }

  return { editSetting }
})
