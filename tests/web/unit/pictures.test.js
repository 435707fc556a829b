import { describe, expect, it } from 'vitest'
import { formatDateTime } from '../../../web/src/lib/datetime.js'
import { indexAfterCountChange, nextIndex, orderByPosition, previousIndex, selectedTrackItems } from '../../../web/src/lib/pictures.js'

describe('orderByPosition', () => {
  it('orders by position, keeps document order for ties and puts records without one last', () => {
    const map = {
      a: { id: 'a', position: 2 },
      b: { id: 'b' },
      c: { id: 'c', position: 0 },
      d: { id: 'd', position: 1 },
      e: { id: 'e', position: 1 },
      f: { id: 'f', position: null },
    }
    expect(orderByPosition(map).map((record) => record.id)).toEqual(['c', 'd', 'e', 'a', 'b', 'f'])
  })

  it.each([null, undefined, {}, 'text'])('gives an empty list for %j', (value) => {
    expect(orderByPosition(value)).toEqual([])
  })
})

describe('index rules', () => {
  it.each([
    // index, new count, result
    [2, 2, 0],
    [1, 2, 1],
    [1, 5, 1],
    [0, 0, 0],
    [3, 0, 0],
  ])('index %s with %s pictures becomes %s', (index, count, result) => {
    expect(indexAfterCountChange(index, count)).toBe(result)
  })

  it.each([
    [0, 3, 1, 2],
    [2, 3, 0, 1],
    [0, 1, 0, 0],
    [0, 0, 0, 0],
  ])('from %s of %s: next %s, previous %s', (index, count, next, previous) => {
    expect(nextIndex(index, count)).toBe(next)
    expect(previousIndex(index, count)).toBe(previous)
  })
})

describe('selectedTrackItems', () => {
  const projectsData = {
    projects: { p: { id: 'p', versions: { v: { id: 'v', tracks: { t: { id: 't', items: { i: { id: 'i' } } }, u: { id: 'u' } } } } } },
  }
  it.each([
    [{ selectedProjectId: 'p', selectedVersionId: 'v', selectedTrackId: 't' }, { i: { id: 'i' } }],
    [{ selectedProjectId: 'p', selectedVersionId: 'v', selectedTrackId: 'u' }, {}],
    [{ selectedProjectId: 'p', selectedVersionId: 'v', selectedTrackId: 'x' }, {}],
    [{ selectedProjectId: 'p', selectedVersionId: '', selectedTrackId: 't' }, {}],
    [{}, {}],
  ])('with %j gives %j', (parameters, items) => {
    expect(selectedTrackItems(projectsData, parameters)).toEqual(items)
  })
})

describe('formatDateTime', () => {
  it.each(['', null, undefined])('gives a single space for %j', (value) => {
    expect(formatDateTime(value)).toBe(' ')
  })

  it('writes year, month, day, hours, minutes and seconds', () => {
    const text = formatDateTime('2024-05-06T07:08:09Z')
    expect(text).toMatch(/2024/)
    expect(text).toMatch(/\d{2}:\d{2}:09/)
  })
})
