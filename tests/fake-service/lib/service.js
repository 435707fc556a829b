'use strict';

// The service's own requests: REST under /api/v1, the connectivity check, the version check, the QR
// sign-in and picture files. State lives in memory; the control interface (control.js) changes it.
const crypto = require('node:crypto');
const { checkerPng } = require('./png');

const DEFAULT_TOKEN = 'valid-token';
const DEFAULT_ME = { user: { id: 'user-1', email: 'user@example.com', account_id: 'account-1' } };

function nowText() {
  return new Date().toISOString().replace(/\.\d{3}Z$/, 'Z');
}

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

class ServiceState {
  constructor() {
    this.sampleFile = checkerPng(16, 4);
    this.reset();
  }

  reset() {
    this.users = new Map([[DEFAULT_TOKEN, clone(DEFAULT_ME)]]);
    this.projects = { projects: {} };
    this.hiddenProjects = new Set();
    this.files = new Map([['sample.png', { bytes: this.sampleFile, contentType: 'image/png' }]]);
    this.pushedFiles = new Map([['sample.png', { bytes: this.sampleFile, contentType: 'image/png' }]]);
    this.qrRequests = new Map();
    this.pluginVersion = { version_number: 100, version_text: '1.0.0' };
    this.nextId = 1;
  }

  newId(prefix) {
    return `${prefix}-${this.nextId++}-${crypto.randomBytes(3).toString('hex')}`;
  }

  userForAuthorization(header) {
    const match = /^Bearer (.+)$/.exec(header || '');
    return match ? this.users.get(match[1]) : undefined;
  }

  listedProjects() {
    const document = clone(this.projects);
    if (isObject(document) && isObject(document.projects)) for (const id of this.hiddenProjects) delete document.projects[id];
    return document;
  }

  project(id) {
    const all = isObject(this.projects) && isObject(this.projects.projects) ? this.projects.projects : {};
    return Object.prototype.hasOwnProperty.call(all, id) ? all[id] : undefined;
  }

  findVersion(versionId) {
    for (const project of Object.values(this.projects.projects || {})) {
      const versions = isObject(project) && isObject(project.versions) ? project.versions : {};
      if (Object.prototype.hasOwnProperty.call(versions, versionId)) return versions[versionId];
    }
    return undefined;
  }

  findItem(projectId, trackId, itemId) {
    const project = this.project(projectId);
    if (!isObject(project) || !isObject(project.versions)) return undefined;
    for (const version of Object.values(project.versions)) {
      const track = isObject(version) && isObject(version.tracks) ? version.tracks[trackId] : undefined;
      if (isObject(track) && isObject(track.items) && isObject(track.items[itemId])) return track.items[itemId];
    }
    return undefined;
  }

  createProject(title) {
    const id = this.newId('project');
    const versionId = this.newId('version');
    const stamp = nowText();
    const project = {
      id,
      title,
      inserted_at: stamp,
      versions: { [versionId]: { id: versionId, title: 'Version 1', inserted_at: stamp, tracks: {} } },
    };
    if (!isObject(this.projects.projects)) this.projects.projects = {};
    this.projects.projects[id] = project;
    return project;
  }

  createTrack(version, title) {
    const id = this.newId('track');
    const track = { id, title, inserted_at: nowText(), items: {} };
    if (!isObject(version.tracks)) version.tracks = {};
    version.tracks[id] = track;
    return track;
  }

  startQrRequest(requestId) {
    const code = crypto.randomBytes(3).toString('hex').toUpperCase();
    this.qrRequests.set(requestId, { request_id: requestId, token: code, jwt: null, started: Date.now() });
    return { qrcode: checkerPng(29, 1).toString('base64'), token: code };
  }

  // Confirms a pending sign-in as the mobile app would; the issued token becomes a valid user token.
  confirmQrRequest({ request_id: requestId, token: code, jwt, me } = {}) {
    let entry;
    if (requestId !== undefined) entry = this.qrRequests.get(requestId);
    else if (code !== undefined) entry = [...this.qrRequests.values()].find((e) => e.token === code);
    else entry = [...this.qrRequests.values()].sort((a, b) => b.started - a.started)[0];
    if (!entry) return undefined;
    entry.jwt = jwt || `jwt-${crypto.randomBytes(12).toString('hex')}`;
    this.users.set(entry.jwt, clone(me || DEFAULT_ME));
    return entry;
  }
}

// Each handler gets (request, url, body text, state) and returns { status, json } or { status, bytes, contentType }.
function route(method, pathname) {
  let match;
  if (method === 'GET' && pathname === '/check') return checkConnection;
  if (method === 'GET' && pathname === '/api/plugin-version') return pluginVersion;
  if (method === 'POST' && pathname === '/qrtoken/generate') return qrGenerate;
  if (method === 'POST' && pathname === '/qrtoken/validated') return qrValidated;
  if (method === 'GET' && (match = /^\/files\/([^/]+)$/.exec(pathname))) return (...a) => publicFile(decodeURIComponent(match[1]), ...a);
  if (method === 'GET' && (match = /^\/pushed\/([^/]+)$/.exec(pathname))) return (...a) => pushedFile(decodeURIComponent(match[1]), ...a);
  if (!pathname.startsWith('/api/v1/')) return undefined;

  const api = pathname.slice('/api/v1'.length);
  const authorised = (handler) => (request, url, body, state) => {
    if (!state.userForAuthorization(request.headers.authorization)) return { status: 401, json: { errors: { detail: 'Unauthorized' } } };
    return handler(request, url, body, state);
  };
  if (method === 'GET' && api === '/me') return me;
  if (method === 'GET' && api === '/projects') return authorised(listProjects);
  if (method === 'GET' && (match = /^\/projects\/([^/]+)$/.exec(api)))
    return authorised((...a) => oneProject(decodeURIComponent(match[1]), ...a));
  if (method === 'PUT' && (match = /^\/pictures\/([^/]+)$/.exec(api)))
    return authorised((...a) => updatePicture(decodeURIComponent(match[1]), ...a));
  if (method === 'POST' && api === '/tracks/') return authorised(createTrack);
  if (method === 'POST' && api === '/projects/') return authorised(createProject);
  return undefined;
}

function parseBody(body) {
  try {
    const value = JSON.parse(body);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

const badRequest = { status: 400, json: { errors: { detail: 'Bad Request' } } };
const notFound = { status: 404, json: { errors: { detail: 'Not Found' } } };

function checkConnection() {
  return { status: 200, json: { status: 'ok' } };
}

function pluginVersion(request, url, body, state) {
  return { status: 200, json: state.pluginVersion };
}

function qrGenerate(request, url, body, state) {
  const parsed = parseBody(body);
  if (!parsed || typeof parsed.request_id !== 'string' || parsed.request_id === '') return badRequest;
  return { status: 200, json: state.startQrRequest(parsed.request_id) };
}

function qrValidated(request, url, body, state) {
  const parsed = parseBody(body);
  if (!parsed) return badRequest;
  const entry = state.qrRequests.get(parsed.request_id);
  if (!entry || entry.token !== parsed.token) return notFound;
  return { status: 200, json: entry.jwt ? { jwt: entry.jwt } : { status: 'pending' } };
}

function publicFile(name, request, url, body, state) {
  const file = state.files.get(name);
  return file ? { status: 200, bytes: file.bytes, contentType: file.contentType } : notFound;
}

function pushedFile(name, request, url, body, state) {
  if (!state.userForAuthorization(request.headers.authorization)) return { status: 401, json: { errors: { detail: 'Unauthorized' } } };
  const file = state.pushedFiles.get(name);
  return file ? { status: 200, bytes: file.bytes, contentType: file.contentType } : notFound;
}

function me(request, url, body, state) {
  const user = state.userForAuthorization(request.headers.authorization);
  return user ? { status: 200, json: user } : { status: 401, json: { errors: { detail: 'Unauthorized' } } };
}

function listProjects(request, url, body, state) {
  return { status: 200, json: state.listedProjects() };
}

function oneProject(id, request, url, body, state) {
  const project = state.project(id);
  return project === undefined ? notFound : { status: 200, json: project };
}

function updatePicture(id, request, url, body, state) {
  const parsed = parseBody(body);
  if (!parsed || !isObject(parsed.picture) || typeof parsed.picture.description !== 'string') return badRequest;
  const item = state.findItem(parsed.project_id, parsed.track_id, id);
  if (!item) return notFound;
  item.description = parsed.picture.description;
  return { status: 201, json: item };
}

function createTrack(request, url, body, state) {
  const parsed = parseBody(body);
  if (!parsed || !isObject(parsed.track) || typeof parsed.track.title !== 'string') return badRequest;
  const version = state.findVersion(parsed.version_id);
  if (!isObject(version)) return notFound;
  return { status: 201, json: state.createTrack(version, parsed.track.title) };
}

function createProject(request, url, body, state) {
  const parsed = parseBody(body);
  if (!parsed || !isObject(parsed.project) || typeof parsed.project.title !== 'string') return badRequest;
  return { status: 201, json: state.createProject(parsed.project.title) };
}

module.exports = { ServiceState, route, DEFAULT_TOKEN, DEFAULT_ME, clone };
