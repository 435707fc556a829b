import { sortBy } from 'lodash-es'

/** The records of an id-keyed map in ascending "position", stable, those without a position last. */
export function orderByPosition(map) {
  const records = Object.values(map && typeof map === 'object' ? map : {}).filter((record) => record && typeof record === 'object')
  return sortBy(records, (record) => (record.position == null ? Infinity : Number(record.position)))
}

/** The index after the list changed to `count` pictures: kept unless it fell off the end. */
export function indexAfterCountChange(index, count) {
  return count === 0 || index >= count ? 0 : index
}

export function nextIndex(index, count) {
  return count > 0 ? (index + 1) % count : 0
}

export function previousIndex(index, count) {
  return count > 0 ? (index - 1 + count) % count : 0
}

/** The items of the selected track of a projects document; empty unless all three ids lead there. */
export function selectedTrackItems(projectsData, { selectedProjectId, selectedVersionId, selectedTrackId } = {}) {
  if (!selectedProjectId || !selectedVersionId || !selectedTrackId) return {}
  const track = projectsData?.projects?.[selectedProjectId]?.versions?.[selectedVersionId]?.tracks?.[selectedTrackId]
  return track?.items && typeof track.items === 'object' ? track.items : {}
}
