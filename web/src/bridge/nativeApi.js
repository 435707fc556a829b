// The editor's native functions, one named function each: the only place in the page that names
// them. Every function returns the promise of the editor's reply, which may never come; the reply is
// a boolean (true, except for createProject, createTrack and addLocalPicture). The editor reads a
// missing argument as empty, 0 or false.
import { callNative } from './juce.js'

/** Asks the editor to send "appPropertiesUpdate". */
export const sendAppProperties = () => callNative('sendAppProperties')

/** Asks the editor to send "statusUpdate". */
export const sendStatus = () => callNative('sendStatus')

/** Asks the editor to send "parametersUpdate". */
export const sendParameters = () => callNative('sendParameters')

/** Asks the editor to send "projectsUpdate". */
export const sendProjects = () => callNative('sendProjects')

/** Queues a sync of the user's projects with the service. */
export const syncProjects = () => callNative('syncProjects')

/** Asks the editor to send "localPicturesUpdate" and the picture maps. */
export const sendLocalPictures = () => callNative('sendLocalPictures')

/** Signs the plug-in in with the user's token from the service. */
export const loginWithToken = (token) => callNative('loginWithToken', token)

/** Signs the plug-in out. */
export const logout = () => callNative('logout')

/** Switches the instance to mode 1 (cloud) or 2 (local). */
export const toggleMode = (mode) => callNative('toggleMode', mode)

/** Stores a user setting; booleans are stored as "1" or "0", numbers as their decimal text. */
export const editAppProperty = (key, value) => callNative('editAppProperty', key, value)

/** Asks for a plug-in window of this size (at least 600 by 500). */
export const resizeEditor = (width, height) => callNative('resizeEditor', width, height)

/** Selects a project ("" for none); the newest version comes with it and the track is cleared. */
export const setSelectedProjectId = (projectId) => callNative('setSelectedProjectId', projectId)

/** Selects a version of the selected project ("" for none); the track is cleared. */
export const setSelectedVersionId = (versionId) => callNative('setSelectedVersionId', versionId)

/** Selects a track of the selected version ("" for none). */
export const setSelectedTrackId = (trackId) => callNative('setSelectedTrackId', trackId)

/** Creates a project on the service; replies whether it was made. */
export const createProject = (title) => callNative('createProject', title)

/** Creates a track in the selected version on the service; replies whether it was made. */
export const createTrack = (title) => callNative('createTrack', title)

/** Sets a cloud picture's description on the service. */
export const editPictureDescription = (pictureId, description) => callNative('editPictureDescription', pictureId, description)

/** Renames the instance on the local network. */
export const setLocalTrackTitle = (title) => callNative('setLocalTrackTitle', title)

/** Sets a local picture's description; "" clears it. */
export const editLocalDescription = (pictureId, description) => callNative('editLocalDescription', pictureId, description)

/** Deletes a local picture (and its file). */
export const deleteLocalPicture = (pictureId) => callNative('deleteLocalPicture', pictureId)

/** Rotates a local picture by 90 degrees, clockwise when `clockwise` is true. */
export const rotateLocalPicture = (pictureId, clockwise) => callNative('rotateLocalPicture', pictureId, clockwise)

/** Moves a local picture to a 0-based position. */
export const moveLocalPictureToPosition = (pictureId, position) => callNative('moveLocalPictureToPosition', pictureId, position)

/** Adds a picture from a JPEG or PNG data URL; replies whether it was stored. */
export const addLocalPicture = (pictureId, dataUrl) => callNative('addLocalPicture', pictureId, dataUrl)

/** Hands a picture announcement from the service's channel to the plug-in, unchanged. */
export const onlineLocalPictureReceived = (announcement) => callNative('onlineLocalPictureReceived', announcement)

/** Asks for the full-size version of a cloud picture. */
export const downloadPicture = (pictureId) => callNative('downloadPicture', pictureId)

/** Shows a picture in the native full-screen viewer. */
export const openInFullscreen = (pictureId) => callNative('openInFullscreen', pictureId)

/** Hides the native full-screen viewer. */
export const closeFullscreen = () => callNative('closeFullscreen')

/** Opens an http://, https:// or file:// address in the system's browser; the editor ignores others. */
export const openToExternal = (address) => callNative('openToExternal', address)
