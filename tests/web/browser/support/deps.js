// The browser tests live outside web/; their packages come from web/node_modules.
import { createRequire } from 'node:module'
import path from 'node:path'

export const webDir = path.resolve(import.meta.dirname, '../../../../web')
export const repoDir = path.resolve(webDir, '..')
export const artifactsDir = path.join(repoDir, 'tests', 'artifacts', 'web')

const require = createRequire(path.join(webDir, 'package.json'))
export const { chromium } = require('playwright-core')
export const { WebSocketServer } = require('ws')
