// Locates JUCE's front-end library (not on npm) inside the JUCE tree that scripts/setup.sh fetched.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

export function juceFrontendDir() {
  const cache = process.env.VARNOLT_CACHE || path.join(os.homedir(), '.cache', 'varnolt')
  const marker = path.join(cache, 'juce-dir')
  if (!fs.existsSync(marker)) {
    throw new Error(`JUCE is missing: ${marker} does not exist. Run "bash scripts/setup.sh" first.`)
  }
  const tree = fs.readFileSync(marker, 'utf8').trim()
  const dir = path.join(tree, 'modules', 'juce_gui_extra', 'native', 'javascript')
  if (!fs.existsSync(path.join(dir, 'index.js'))) {
    throw new Error(`JUCE's front-end library is not at ${dir}. Run "bash scripts/setup.sh" again.`)
  }
  return dir
}
