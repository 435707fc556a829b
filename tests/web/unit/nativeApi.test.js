import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { describe, expect, it, vi } from 'vitest'
import { bridgeMock } from './bridgeMock.js'

vi.mock('../../../web/src/bridge/juce.js', async () => (await import('./bridgeMock.js')).bridgeMock)
const nativeApi = await import('../../../web/src/bridge/nativeApi.js')

const sourceDir = path.resolve(import.meta.dirname, '../../../source')

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name)
    if (entry.isDirectory()) return sourceFiles(full)
    return /\.(cpp|h)$/.test(entry.name) ? [full] : []
  })
}

// The bodies of the functions that build the editor's list (a wrapper may guard the entries another
// one lists), each up to its closing brace at line start.
function nativeFunctionList(text) {
  const starts = [...text.matchAll(/NativeFunctionList\s+make\w*NativeFunctions\s*\([^)]*\)\s*\{/g)]
  if (starts.length === 0) return null
  return starts
    .map((match) => {
      const end = text.indexOf('\n}', match.index)
      return text.slice(match.index, end < 0 ? undefined : end)
    })
    .join('\n')
}

const ENTRY = /\{\s*"([A-Za-z_]\w*)"\s*,/g
const listEntryNames = (body) => [...body.matchAll(ENTRY)].map((match) => match[1])

// Name to the number of arguments its entry reads ("text (args, 1)" reads two).
function listEntryArities(body) {
  const starts = [...body.matchAll(ENTRY)]
  return new Map(
    starts.map((match, i) => {
      const entry = body.slice(match.index, starts[i + 1]?.index)
      const indices = [...entry.matchAll(/\w+\s*\(\s*args\s*,\s*(\d+)\s*\)/g)].map((read) => Number(read[1]))
      return [match[1], indices.length ? Math.max(...indices) + 1 : 0]
    }),
  )
}
const literalRegistrations = (text) => [...text.matchAll(/withNativeFunction\s*\(\s*"([A-Za-z_]\w*)"/g)].map((match) => match[1])

// Every name the editor registers: the entries of its list, and any function registered by a literal name.
function registeredNames() {
  const names = []
  for (const file of sourceFiles(sourceDir)) {
    const text = readFileSync(file, 'utf8')
    const body = nativeFunctionList(text)
    if (body) names.push(...listEntryNames(body))
    names.push(...literalRegistrations(text))
  }
  return names
}

// Registrations by a computed name must come from the list, or the names above miss some.
function computedRegistrationSites() {
  return sourceFiles(sourceDir).flatMap((file) => {
    const text = readFileSync(file, 'utf8')
    const computed = [...text.matchAll(/withNativeFunction\s*\(\s*(?![\s"])/g)]
    return computed.length > 0 && !/makeNativeFunctions\s*\(/.test(text) ? [path.relative(sourceDir, file)] : []
  })
}

describe('reading the registrations', () => {
  it.each([
    ['a list entry', 'NativeFunctionList makeNativeFunctions (Editor& e)\n{\n    return { { "sendStatus", f } };\n}\n', ['sendStatus']],
    [
      'a multi-line entry',
      'NativeFunctionList makeNativeFunctions (Editor& e)\n{\n    { "createTrack", [&p] (const Args& a, Completion c)\n      {\n          c (true);\n      } },\n}\n',
      ['createTrack'],
    ],
    [
      'a string outside the list',
      'void f() { g ({ "notAFunction", 1 }); }\nNativeFunctionList makeNativeFunctions (E& e)\n{\n    { "logout", f },\n}\n',
      ['logout'],
    ],
  ])('finds %s', (_case, text, expected) => {
    expect(listEntryNames(nativeFunctionList(text))).toEqual(expected)
  })

  it('counts the arguments an entry reads', () => {
    const body =
      'NativeFunctionList makeNativeFunctions (E& e)\n{\n    { "logout", f },\n    { "move", g ([&p] (const Args& args) { p.move (text (args, 0), integer (args, 1)); }) },\n    { "add", [&p] (const Args& args, Completion c)\n      {\n          c (p.add (text (args, 0)));\n      } },\n}\n'
    expect([...listEntryArities(nativeFunctionList(body))]).toEqual([
      ['logout', 0],
      ['move', 2],
      ['add', 1],
    ])
  })

  it('finds a function registered by a literal name', () => {
    expect(literalRegistrations('options = options.withNativeFunction ("extra", fn).withNativeFunction(name, g);')).toEqual(['extra'])
  })
})

describe('native functions', () => {
  const registered = registeredNames()
  const exported = Object.keys(nativeApi)

  it('registers each name once, and every registration is read', () => {
    expect(registered.length).toBeGreaterThan(0)
    expect(new Set(registered).size).toBe(registered.length)
    expect(computedRegistrationSites()).toEqual([])
  })

  it('has a function for every registered name and none besides', () => {
    expect([...exported].sort()).toEqual([...registered].sort())
  })

  it('takes as many arguments as the editor reads', () => {
    const text = readFileSync(path.join(sourceDir, 'editor/NativeFunctions.cpp'), 'utf8')
    const arities = listEntryArities(nativeFunctionList(text))
    expect(arities.size).toBeGreaterThan(0)
    for (const [name, arity] of arities) expect([name, nativeApi[name]?.length]).toEqual([name, arity])
  })

  it.each(registered.map((name) => [name]))('%s calls its own name with its arguments and returns the reply', (name) => {
    const fn = nativeApi[name]
    expect(fn).toBeTypeOf('function')
    const args = Array.from({ length: fn.length }, (_, i) => `argument ${i}`)
    const reply = Promise.resolve(`reply of ${name}`)
    bridgeMock.callNative.mockReturnValueOnce(reply)
    expect(fn(...args)).toBe(reply)
    expect(bridgeMock.callNative).toHaveBeenCalledExactlyOnceWith(name, ...args)
  })
})
